// Black-box tests of quorvel-page-host: the program is started as a child process and spoken to
// over HTTP on 127.0.0.1 only.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include "app/command_table.hpp"
#include "collection/json.hpp"
#include "service/pseudonym.hpp"
#include "shell/embedded_assets.hpp"
#include "support/child_process.hpp"
#include "support/combat_log_writer.hpp"
#include "support/game_install.hpp"
#include "support/stand_in_service.hpp"
#include "support/system_gzip.hpp"


namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using collection::Json;

// Searches the test binary's own directory and then each parent, so the tests find the host
// wherever they sit in the build tree. For a test at /b/tests/unit/t it looks in /b/tests/unit,
// /b/tests and /b. The root directory itself is not searched. An empty path means nothing was
// found, which SetUp turns into a failed assertion.
fs::path host_program() {
  // On Linux this link names the running executable, so the search does not depend on the working
  // directory.
  fs::path dir = fs::read_symlink("/proc/self/exe").parent_path();
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "quorvel-page-host")) return dir / "quorvel-page-host";
  }
  return {};
}

// The status stays 0 when the connection fails or the reply has no complete head, so a comparison
// with 200 or 400 fails plainly. The headers keep the status line in front and leave out the blank
// line that ends them.
struct HttpReply {
  int status = 0;
  std::string headers;
  std::string body;
};

// Sends one request on a fresh connection and blocks until the host closes it. The extra headers
// are pasted in just before the blank line, so each of them must end with its own CRLF.
HttpReply http(int port, const std::string& method, const std::string& target, const std::string& body = "",
               const std::string& content_type = "application/json", const std::string& extra_headers = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  HttpReply reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return reply;
  }
  // "Connection: close" is what ends the read loop below. The client looks at no length header, so
  // a connection kept open would leave it waiting in read.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra_headers;
  // An empty POST still announces Content-Length: 0, so the host knows that no body follows.
  if (method == "POST") {
    request += "Content-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error code. Without it SIGPIPE would
  // by default kill the whole test process.
  request += "\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[8192];
  // Both end of file and a read error stop the loop, and whatever has arrived by then is judged
  // below. A call cut off by the host's end therefore returns instead of throwing.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) raw.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  auto head_end = raw.find("\r\n\r\n");
  // Twelve characters are the length of "HTTP/1.1 200": nine up to and including the space, then
  // three digits. With fewer, the substr below would give stoi too little to read or start past
  // the end.
  if (head_end == std::string::npos || raw.size() < 12) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  reply.headers = raw.substr(0, head_end);
  reply.body = raw.substr(head_end + 4);
  return reply;
}

// The value inside the host's envelope: {"ok":value} with 200, {"err":"message"} with 400, where a
// text "kind" may stand beside the message. Anything else fails the test and gives a discarded value.
Json unwrap(const HttpReply& reply) {
  // With exceptions turned off, bad JSON gives a discarded value. That is not an object, so it
  // ends in the failure branch with the body printed.
  Json envelope = Json::parse(reply.body, nullptr, false);
  // A status other than 200 looks for "err", so this check alone does not prove that the status
  // was 400. Callers compare the status themselves where it matters.
  const char* key = reply.status == 200 ? "ok" : "err";
  const bool kinded = reply.status == 400 && envelope.is_object() && envelope.contains("kind");
  // The size test refuses surplus members: {"ok":1,"kind":"x"} with status 200 has two where one
  // is expected. The order counts too, because operator[] on a mutable object inserts a missing
  // key, so contains has to come first.
  if (!envelope.is_object() || envelope.size() != (kinded ? 2U : 1U) || !envelope.contains(key) ||
      (reply.status == 400 && !envelope[key].is_string()) || (kinded && !envelope["kind"].is_string())) {
    ADD_FAILURE() << "not an envelope for " << reply.status << ": " << reply.body;
    return Json(Json::value_t::discarded);
  }
  return envelope[key];
}

// Gives each test a home folder of its own and room for one running host, tracked in pid_. start()
// launches it, stop() or ended() reaps it, and TearDown kills a host that a test left running. A
// test that needs a second host must end the first before it calls start() again.
class PageHost : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = host_program();
    ASSERT_FALSE(program_.empty()) << "quorvel-page-host is not built";
    // The random number keeps tests that run side by side in separate processes out of each
    // other's folders.
    home_ = fs::temp_directory_path() / ("quorvel-host-" + std::to_string(std::random_device{}()));
    fs::create_directories(home_);
  }
  void TearDown() override {
    // A positive pid_ means a host that has not been reaped. Waiting for it after SIGKILL makes
    // sure it can no longer write into the home folder while that is being removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(home_);
  }

  // Starts the host; gives the port from its first line.
  int start(std::vector<std::string> args = {}, std::vector<std::string> extra_env = {}) {
    // The pipe carries the host's standard output back to the test, which learns from it both the
    // port and the moment the host is ready.
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // Inherited settings are left out first, so a developer's own home folder or host
    // configuration cannot change a result. The test's values are added afterwards.
    std::vector<std::string> env = test::environment_without({"HOME=", "XDG_DATA_HOME=", "QUORVEL_"});
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    env.push_back("HOME=" + home_.string());
    env.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    pid_ = test::start_program(program_, std::move(args), std::move(env), &actions);
    EXPECT_GT(pid_, 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // The parent's write end is closed by now. A host that dies before printing its line therefore
    // gives end of file here, not a read that waits forever.
    std::string line;
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(pipe_fds[0]);
    const std::string prefix = "listening on http://127.0.0.1:";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    // stoi stops at the first character that is not a digit, so "40123/" would still give 40123. A
    // line without the prefix has already failed the expectation above and gives port 0.
    return line.rfind(prefix, 0) == 0 ? std::stoi(line.substr(prefix.size())) : 0;
  }

  // Sends the signal and blocks until the process is gone. The result is the raw wait status, to
  // be read with WIFEXITED and WEXITSTATUS.
  int stop(int signal_number) {
    ::kill(pid_, signal_number);
    return ended();
  }

  // Waits for the host to end and gives its wait status.
  int ended() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once reaped, the process number may be given to another program. Forgetting it here keeps
    // TearDown from killing a stranger.
    pid_ = -1;
    return status;
  }

  fs::path program_;
  fs::path home_;
  // Minus one stands for no host. TearDown must test for it, because kill with -1 addresses every
  // process the user may signal.
  pid_t pid_ = -1;
};

// The expected policy takes its hash from module_script_hash() and the expected page comes from
// the embedded assets, so the test follows edits to the page without copies of either text.
TEST_F(PageHost, ServesThePageUnderItsPolicy) {
  int port = start();
  HttpReply page = http(port, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.headers.find("Content-Security-Policy: default-src 'self'; connect-src ipc: http://ipc.localhost; "
                              "style-src 'self'; script-src 'self' " +
                              std::string(module_script_hash())),
            std::string::npos)
      << page.headers;
  EXPECT_NE(page.headers.find("Content-Type: text/html"), std::string::npos);
  auto index = embedded_assets().get("/index.html");
  EXPECT_EQ(page.body, std::string(index->begin(), index->end()));

  HttpReply module = http(port, "GET", "/uploader.mjs");
  EXPECT_EQ(module.status, 200);
  // The policy belongs to the HTML page; a script module is served without one.
  EXPECT_EQ(module.headers.find("Content-Security-Policy"), std::string::npos);
  EXPECT_NE(module.headers.find("Content-Type: text/javascript"), std::string::npos);

  // One leading "/" is dropped, no more: the module's name after two is no asset, so the page comes.
  HttpReply doubled = http(port, "GET", "//uploader.mjs");
  EXPECT_EQ(doubled.status, 200);
  EXPECT_NE(doubled.headers.find("Content-Type: text/html"), std::string::npos) << doubled.headers;
  EXPECT_NE(doubled.headers.find("Content-Security-Policy: "), std::string::npos) << doubled.headers;
  EXPECT_EQ(doubled.body, std::string(index->begin(), index->end()));
}

TEST_F(PageHost, RefusesCallsFromPagesOfOtherOrigins) {
  int port = start();
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  // The command does not exist on purpose. A call that passes the origin check is then answered
  // with "not found" and a blocked one with the other text. Both have status 400, so the message
  // is what tells them apart. A missing Origin header passes, while the same address with another
  // port counts as a foreign origin.
  const std::pair<std::string, Json> cases[] = {
      {"", "Command nope not found"},
      {"Origin: " + own + "\r\n", "Command nope not found"},
      {"Origin: http://attacker.example\r\n", "This page may not call the program's commands"},
      {"Origin: http://127.0.0.1:1\r\n", "This page may not call the program's commands"},
      {"Origin: null\r\n", "This page may not call the program's commands"},
  };
  for (const auto& [headers, error] : cases) {
    HttpReply reply = http(port, "POST", "/ipc/nope", "{}", "application/json", headers);
    EXPECT_EQ(reply.status, 400) << headers;
    EXPECT_EQ(unwrap(reply), error) << headers;
  }
  // A refused call never reaches its command: the report log stays unwritten.
  HttpReply refused = http(port, "POST", "/ipc/save_report", R"({"report":"{\"operation\":\"load\",\"result\":{}}"})",
                           "application/json", "Origin: http://attacker.example\r\n");
  EXPECT_EQ(unwrap(refused), "This page may not call the program's commands");
  EXPECT_FALSE(fs::exists(home_ / "data" / "net.quorvel.uploader" / "reports.jsonl"));
}

TEST_F(PageHost, GameFolderRowsReachThePageInTheirFieldOrder) {
  const fs::path install = home_ / "game";
  // The build info row and the flavor folder below share the product wowf, and the version 1.60.7
  // in this row is the one expected in the reply and its label.
  test::write_build_info(install, "Product|Version\nwowf|1.60.7\n");
  const fs::path flavor = test::make_flavor(install, "_forever_", "wowf");
  int port = start();
  ASSERT_EQ(http(port, "POST", "/ipc/set_game_root", Json{{"path", flavor.string()}}.dump()).status, 200);

  HttpReply folders = http(port, "POST", "/ipc/game_folders", "{}");
  ASSERT_EQ(folders.status, 200) << folders.body;
  // The whole body is compared as text, since comparing parsed objects would not notice a changed
  // field order. The path goes through dump() to get JSON quoting, and \xC2\xB7 is the middle dot
  // in UTF-8.
  EXPECT_EQ(folders.body, R"({"ok":[{"path":)" + Json(flavor.string()).dump() +
                              ",\"product\":\"wowf\",\"version\":\"1.60.7\",\"label\":\"WoW Forever \xC2\xB7 1.60.7\"}]}")
      << folders.body;
  // Read as the page reads it, keeping the order of the text.
  auto rows = nlohmann::ordered_json::parse(folders.body, nullptr, false)["ok"];
  ASSERT_TRUE(rows.is_array() && rows.size() == 1u) << folders.body;
  std::vector<std::string> keys;
  for (const auto& [key, value] : rows[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "product", "version", "label"}));
}

// The commands as the page calls them: each argument's name and kind. Through the host, a call
// whose argument has the wrong kind is refused naming that argument, and a call without its
// optional arguments gets past decoding.
TEST_F(PageHost, EveryCommandTakesTheArgumentsThePageSends) {
  // An optional argument may be left out, but when present it must still have the right kind, so
  // the wrong-kind check below treats it like a required one.
  enum Kind { Text, OptionalText, Integer, OptionalInteger };
  struct PageCall {
    std::string command;
    std::vector<std::pair<std::string, Kind>> args;
  };
  // The arguments of a command must stand in the order in which the host decodes them. Each round
  // sends valid values for the earlier ones and none for the later ones, so another order would
  // bring a complaint about a different name.
  const PageCall calls[] = {
      {"parse_saved_variables", {{"text", Text}, {"sinceSeq", OptionalInteger}}},
      {"read_saved_variables", {{"account", Text}}},
      {"save_status", {{"account", Text}}},
      {"list_accounts", {}},
      {"combat_logs_status", {{"since", Integer}}},
      {"game_cache_status", {}},
      {"open_page", {{"page", Text}}},
      {"sign_out", {}},
      {"encrypt_to_site", {{"plaintext", Text}, {"recipient", Text}}},
      {"update_install", {}},
      {"save_report", {{"report", Text}}},
      {"game_folder", {}},
      {"game_folders", {}},
      {"set_game_root", {{"path", Text}}},
      {"whoami", {}},
      {"sign_in_start", {}},
      {"sign_in_poll", {{"deviceSecret", Text}}},
      {"preview", {{"text", Text}, {"sinceSeq", OptionalInteger}}},
      {"contribution", {{"upload", OptionalText}}},
      {"send_feedback", {{"message", Text}, {"upload", OptionalText}, {"gameBuild", OptionalText}}},
      {"upload_saved_variables", {{"text", Text}}},
      {"upload_game_cache", {}},
      {"upload_combat_log", {{"name", Text}}},
      {"addon_status", {}},
      {"install_addon", {}},
      {"browse_game_folder", {}},
      {"update_check", {}},
      {"update_download", {}},
  };
  // The folder dialog gets its answer from the environment, so no window waits for a person. The
  // API address points at loopback, which keeps calls to that service on this machine.
  int port = start({}, {"QUORVEL_TEST_PICK_FOLDER=cancel", "QUORVEL_API_URL=http://127.0.0.1:9"});
  auto post = [&](const std::string& command, const Json& body) {
    HttpReply reply = http(port, "POST", "/ipc/" + command, body.dump());
    // Status 204 carries no envelope, so it is mapped to null before unwrap could fail the test
    // over it.
    return reply.status == 204 ? Json(nullptr) : unwrap(reply);
  };
  // The bad values below are a number for a text and the text "7" for a number, so a host that
  // quietly converted between the two would be caught.
  auto good = [](Kind kind) { return kind == Text || kind == OptionalText ? Json("") : Json(0); };
  auto bad = [](Kind kind) { return kind == Text || kind == OptionalText ? Json(7) : Json("7"); };

  std::set<std::string> reached;
  for (const PageCall& call : calls) {
    // Holds valid values for the arguments already tried. For preview the first body is {"text":7}
    // and the second {"text":"","sinceSeq":"7"}, which must be refused over sinceSeq and not over
    // text.
    Json earlier = Json::object();
    for (const auto& [name, kind] : call.args) {
      Json body = earlier;
      body[name] = bad(kind);
      const std::string detail = kind == Text || kind == OptionalText ? "invalid type: integer `7`, expected a string"
                                                                      : "invalid type: string \"7\", expected i64";
      EXPECT_EQ(post(call.command, body), "invalid args `" + name + "` for command `" + call.command + "`: " + detail);
      earlier[name] = good(kind);
    }
    // Only the required arguments: past decoding, whatever the command then answers.
    Json required = Json::object();
    for (const auto& [name, kind] : call.args) {
      if (kind == Text || kind == Integer) required[name] = good(kind);
    }
    if (call.args.empty()) required = Json::array({1, 2});  // a command without arguments never reads them
    Json answer = post(call.command, required);
    // A reply that is not text, such as null or a list, becomes an empty string and passes both
    // checks. What matters here is that the call was decoded and its command exists, not whether
    // it succeeded.
    const std::string text = answer.is_string() ? answer.get<std::string>() : std::string();
    EXPECT_NE(text.rfind("invalid args", 0), 0u) << call.command << ": " << text;
    EXPECT_NE(text, "Command " + call.command + " not found");
    reached.insert(call.command);
  }
  // The page's 27 and encrypt_to_site: the table has no command the page does not know.
  for (const app::CommandRow& row : app::command_table()) EXPECT_TRUE(reached.contains(std::string(row.name))) << row.name;
  // The set drops duplicates, so a name entered twice in the list above would lower the count.
  // Together with the loop over the table this ties the list and the host's commands to each
  // other.
  EXPECT_EQ(reached.size(), 28u);
}


TEST_F(PageHost, AnswersCommandsWithTheirExactTexts) {
  int port = start();
  struct Case {
    std::string command;
    std::string body;
    int status;
    Json reply;
  };
  // "Whoami" shows that command names are case-sensitive. 9223372036854775808 is 2 to the power
  // 63, one more than a signed 64-bit integer can hold, so it is a valid JSON number that must be
  // refused for its range and not be wrapped to a negative one.
  const Case cases[] = {
      {"nope", "{}", 400, "Command nope not found"},
      {"Whoami", "{}", 400, "Command Whoami not found"},
      {"combat_logs_status", "{}", 400,
       "invalid args `since` for command `combat_logs_status`: command combat_logs_status missing required key since"},
      {"encrypt_to_site", R"({"plaintext":"p"})", 400,
       "invalid args `recipient` for command `encrypt_to_site`: command encrypt_to_site missing required key "
       "recipient"},
      {"sign_in_poll", R"({"deviceSecret":12})", 400,
       "invalid args `deviceSecret` for command `sign_in_poll`: invalid type: integer `12`, expected a string"},
      {"combat_logs_status", R"({"since":9223372036854775808})", 400,
       "invalid args `since` for command `combat_logs_status`: invalid value: integer `9223372036854775808`, expected "
       "i64"},
  };
  for (const Case& c : cases) {
    HttpReply reply = http(port, "POST", "/ipc/" + c.command, c.body);
    EXPECT_EQ(reply.status, c.status) << c.command;
    EXPECT_EQ(unwrap(reply), c.reply) << c.command << ": " << reply.body;
  }

  // The content type marks the body as raw bytes. The host must then name the missing argument in
  // its usual form and not try to read these two bytes as JSON.
  HttpReply bytes = http(port, "POST", "/ipc/open_page", "\x01\x02", "application/octet-stream");
  EXPECT_EQ(bytes.status, 400);
  EXPECT_EQ(unwrap(bytes),
            "invalid args `page` for command `open_page`: command open_page expected a value for key page but the IPC "
            "call used a bytes payload");
}

// The order of the calls matters: game_folder is asked once before a folder is set and once after,
// and a root saved earlier would change the first answer.
TEST_F(PageHost, RunsTheGameFolderCommandsAgainstItsOwnHome) {
  fs::create_directories(home_ / "game" / "_forever_" / "WTF");
  const std::string game = (home_ / "game" / "_forever_").string();
  int port = start({}, {"QUORVEL_TEST_PICK_FOLDER=" + game});

  HttpReply folders = http(port, "POST", "/ipc/game_folders", "{}");
  EXPECT_EQ(folders.status, 200);
  // With nothing to list, the plural command succeeds with an empty array, whereas game_folder
  // below reports an error that tells the user what to do.
  EXPECT_EQ(unwrap(folders), Json::array());

  HttpReply none = http(port, "POST", "/ipc/game_folder", "{}");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(unwrap(none),
            "Choose your game folder: the folder that holds WTF and Interface (for example _forever_)");

  HttpReply picked = http(port, "POST", "/ipc/browse_game_folder", "{}");
  EXPECT_EQ(picked.status, 200);
  EXPECT_EQ(unwrap(picked), game);

  // The root directory exists, so this shows that being a directory is not enough: the folder must
  // also hold the game's WTF or Interface folder.
  HttpReply refused = http(port, "POST", "/ipc/set_game_root", R"({"path":"/"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(unwrap(refused), "That folder does not hold the game's WTF or Interface folder");

  HttpReply saved = http(port, "POST", "/ipc/set_game_root", Json{{"path", game}}.dump());
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(unwrap(saved), game);
  // Read back in a separate request, so the chosen folder has to outlast the call that set it.
  HttpReply root = http(port, "POST", "/ipc/game_folder", "{}");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(unwrap(root), game);
}

TEST_F(PageHost, AnswersTheSaveAndGameDataCommands) {
  const fs::path root = home_ / "game" / "_forever_";
  const fs::path save = root / "WTF" / "Account" / "ACC" / "SavedVariables" / "QuorvelCollector.lua";
  fs::create_directories(save.parent_path());
  // This account has a folder but no save. It must be listed all the same, and reading it gives
  // the "unavailable" error instead of the one for an invalid name.
  fs::create_directories(root / "WTF" / "Account" / "Other");
  // One snapshot with sequence number 4, on which the counts checked further down rest. The stream
  // that writes it is a temporary, closed at the end of its statement, so the file is complete
  // before the host starts.
  const std::string text = "QuorvelDB = {[\"version\"]=3,[\"build\"]=\"1.15.7.61582\",[\"interface\"]=16001,"
                           "[\"snaps\"]={{[\"seq\"]=4,[\"time\"]=\"t\"}}}";
  { std::ofstream(save, std::ios::binary) << text; }
  fs::create_directories(root / "Logs");
  { std::ofstream(root / "Logs" / "WoWCombatLog-1.txt", std::ios::binary) << "abc"; }
  int port = start({}, {"QUORVEL_GAME_ROOT=" + root.string()});

  auto post = [&](const std::string& command, const Json& body) {
    HttpReply reply = http(port, "POST", "/ipc/" + command, body.dump());
    return std::make_pair(reply.status, unwrap(reply));
  };
  EXPECT_EQ(post("list_accounts", Json::object()), std::make_pair(200, Json::array({"ACC", "Other"})));
  EXPECT_EQ(post("read_saved_variables", {{"account", "ACC"}}), std::make_pair(200, Json(text)));
  // Joined to the Account folder, ".." would lead up to WTF, so it must be refused as a name
  // before a file is looked for.
  EXPECT_EQ(post("read_saved_variables", {{"account", ".."}}),
            std::make_pair(400, Json("Select a valid account directory")));
  EXPECT_EQ(post("read_saved_variables", {{"account", "Other"}}),
            std::make_pair(400, Json("Collector save is unavailable; log out to write SavedVariables")));
  // The page learns from the kind beside the message that there is no save yet.
  EXPECT_EQ(http(port, "POST", "/ipc/read_saved_variables", Json({{"account", "Other"}}).dump()).body,
            R"({"err":"Collector save is unavailable; log out to write SavedVariables","kind":"save-missing"})");

  auto [check_status, check] = post("parse_saved_variables", {{"text", text}, {"sinceSeq", 1}});
  ASSERT_EQ(check_status, 200) << check;
  // The command's value is itself JSON inside a string, so it is parsed a second time after the
  // envelope is removed. With sinceSeq 1 the snapshot numbered 4 is newer, which gives one new row
  // and a highest number of 4.
  const Json report = Json::parse(check.get<std::string>());
  EXPECT_EQ(report["max_seq"], 4);
  EXPECT_EQ(report["new_rows"], 1);
  EXPECT_EQ(report["valid"], true);
  EXPECT_EQ(post("parse_saved_variables", {{"text", "nothing"}}),
            std::make_pair(400, Json("Expected QuorvelDB assignment")));

  auto [status_code, status] = post("save_status", {{"account", "ACC"}});
  ASSERT_EQ(status_code, 200);
  const Json parsed_status = Json::parse(status.get<std::string>());
  // Whether the game runs depends on the machine, and the modification time on the moment of the
  // test, so just the types of these two are checked.
  EXPECT_TRUE(parsed_status["game_running"].is_boolean());
  EXPECT_TRUE(parsed_status["modified"].is_number_unsigned());

  // Other tests start processes named like the game for a moment; while one runs the list is empty.
  std::pair<int, Json> logs;
  // Retries for about five seconds, 100 times 50 milliseconds. An error reply also leaves the
  // loop, since it differs from "[]", and then fails the comparison below.
  for (int attempt = 0; attempt < 100; ++attempt) {
    logs = post("combat_logs_status", {{"since", 0}});
    if (logs.second != "[]") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(logs, std::make_pair(200, Json(R"([{"name":"WoWCombatLog-1.txt","size":3}])")));
  EXPECT_EQ(post("game_cache_status", Json::object()),
            std::make_pair(400, Json("The game has no cache folder yet; play a little first")));

  auto [saved_status, saved_path] = post("save_report", {{"report", R"({"operation":"load","error":"e"})"}});
  ASSERT_EQ(saved_status, 200) << saved_path;
  const fs::path log = saved_path.get<std::string>();
  EXPECT_EQ(log.filename(), "reports.jsonl");
  EXPECT_EQ(log.parent_path().parent_path(), home_ / "data");
  std::ifstream in(log, std::ios::binary);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // The stored line has "error" before "operation" although the report was sent the other way
  // round, and the host adds the time of saving. That time varies, so just the beginning of the
  // line is compared.
  EXPECT_EQ(line.rfind(R"({"error":"e","operation":"load","saved_at_unix_ms":)", 0), 0u) << line;
  EXPECT_EQ(post("save_report", {{"report", R"({"operation":"news"})"}}),
            std::make_pair(400, Json("Report fields are unsupported")));
}

TEST_F(PageHost, SendsACombatLogToTheServiceWithEveryIdentityPseudonymised) {
  test::StandInService service;
  // The key is put on disk before the host starts, which takes the place of the interactive
  // sign-in. The same key is used later to work out the expected pseudonym.
  const std::string key = service.sign_in();
  const fs::path data = home_ / "data" / "net.quorvel.uploader";
  fs::create_directories(data);
  { std::ofstream(data / "upload-key", std::ios::binary) << key; }
  const fs::path root = home_ / "game" / "_forever_";
  fs::create_directories(root / "Logs");
  test::CombatLogWriter writer;
  const std::string log = writer.text(512 * 1024);
  const std::string name = "WoWCombatLog-041224_210000.txt";
  { std::ofstream(root / "Logs" / name, std::ios::binary) << log; }
  int port = start({}, {"QUORVEL_GAME_ROOT=" + root.string(), "QUORVEL_API_URL=" + service.url(),
                        "QUORVEL_RECIPIENT=" + service.recipient()});

  // Other tests start processes named like the game for a moment; the log waits while one runs.
  HttpReply reply;
  for (int attempt = 0; attempt < 100; ++attempt) {
    reply = http(port, "POST", "/ipc/upload_combat_log", Json{{"name", name}}.dump());
    // Just the "game is running" answer is worth another try. Another error leaves the loop at
    // once and is shown by the assertion below.
    if (reply.body.find("The game is running") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json summary = Json::parse(unwrap(reply).get<std::string>());
  EXPECT_EQ(summary["name"], name);
  EXPECT_EQ(summary["parts"], 1);
  EXPECT_EQ(summary["created"], 1);
  EXPECT_EQ(summary["of"], static_cast<std::uint64_t>(std::count(log.begin(), log.end(), '\n')));

  const auto parts = service.requests_to("/v1/combat-logs");
  ASSERT_EQ(parts.size(), 1u);
  ASSERT_TRUE(parts[0].plaintext);
  const std::string chunk = test::decode_part_with_system_tools(*parts[0].plaintext);
  EXPECT_EQ(chunk.rfind(test::CombatLogWriter::kHeader, 0), 0u);
  // The part begins with a header line that the summary does not count, hence the one extra line
  // break.
  EXPECT_EQ(static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.end(), '\n')),
            summary["lines"].get<std::uint64_t>() + 1);
  // Repeats the host's derivation from the upload key to find the player's pseudonym in the text.
  // The comma in the search text makes sure that the whole field matches and not merely its
  // beginning.
  const std::string user_key = service::combat_log_user_key(key);
  EXPECT_NE(chunk.find("Player-x-" + service::pseudonymise_guid(user_key, test::CombatLogWriter::kPlayer) + ","),
            std::string::npos);
  for (std::string_view identity : {test::CombatLogWriter::kPlayer, test::CombatLogWriter::kPlayerName,
                                    test::CombatLogWriter::kPet, test::CombatLogWriter::kPetName,
                                    test::CombatLogWriter::kOtherName}) {
    EXPECT_EQ(chunk.find(identity), std::string::npos) << identity;
  }
  // Asserting here, unlike in the loop above, stops at the first leak instead of printing a
  // failure for each unit in a large log.
  for (const auto& unit : writer.creatures()) ASSERT_EQ(chunk.find(unit), std::string::npos) << unit;
  for (const auto& unit : writer.other_players()) ASSERT_EQ(chunk.find(unit), std::string::npos) << unit;
  // Every unit field that is left has the rewritten form.
  for (const std::string kind : {",Player-", ",Pet-", ",Creature-", ",Vehicle-", ",GameObject-", ",Item-", ",Vignette-"}) {
    for (std::size_t at = chunk.find(kind); at != std::string::npos; at = chunk.find(kind, at + 1)) {
      // The two characters right after the kind must be "x-". For ",Player-", which is eight long,
      // they stand at at + 8, as in ",Player-x-" followed by the pseudonym. The search then goes
      // on one character later, so each occurrence is checked.
      ASSERT_EQ(chunk.compare(at + kind.size(), 2, "x-"), 0) << chunk.substr(at, 60);
    }
  }
}

TEST_F(PageHost, AnswersTheAddonCommandsAgainstTheStandInService) {
  test::StandInService service;
  const fs::path root = home_ / "game" / "_forever_";
  fs::create_directories(root / "Interface" / "AddOns");
  int port = start({}, {"QUORVEL_GAME_ROOT=" + root.string(), "QUORVEL_SITE_URL=" + service.url()});
  auto post = [&](const std::string& command) {
    HttpReply reply = http(port, "POST", "/ipc/" + command, "{}");
    return std::make_pair(reply.status, unwrap(reply));
  };

  // With no release published, the status is still a success with "latest" null, while installing
  // is an error. "outdated" stays false as long as nothing is installed, even after a release
  // appears below.
  EXPECT_EQ(post("addon_status"), std::make_pair(200, Json(R"({"installed":null,"latest":null,"outdated":false})")));
  EXPECT_EQ(post("install_addon"), std::make_pair(400, Json("No addon release is published yet (HTTP 404)")));

  const std::string toc = "## Interface: 11507\n## Version: 1.3.0\n";
  service.publish_addon("1.3.0", {{"QuorvelCollector.toc", toc}, {"QuorvelCollector.lua", "x = 1\n"}});
  EXPECT_EQ(post("addon_status"), std::make_pair(200, Json(R"({"installed":null,"latest":"1.3.0","outdated":false})")));
  EXPECT_EQ(post("install_addon"), std::make_pair(200, Json(R"({"installed":"1.3.0"})")));
  EXPECT_EQ(post("addon_status"), std::make_pair(200, Json(R"({"installed":"1.3.0","latest":"1.3.0","outdated":false})")));
  // Compares the unpacked file byte for byte with the published one, so the install has to write
  // real contents and not just report the version.
  std::ifstream installed(root / "Interface" / "AddOns" / "QuorvelCollector" / "QuorvelCollector.toc", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installed), std::istreambuf_iterator<char>()), toc);
}

TEST_F(PageHost, AnswersTheFolderDialogFromTheEnvironment) {
  // Cancelling is a normal choice and gives null with status 200; a window that goes away without
  // an answer is an error.
  const std::pair<std::string, std::pair<int, Json>> cases[] = {
      {"cancel", {200, nullptr}},
      {"close", {400, "The folder window closed unexpectedly"}},
  };
  for (const auto& [answer, expected] : cases) {
    // The answer is passed in the environment when the process starts, so each case needs a new
    // host, and the previous one is stopped at the end of its round.
    int port = start({}, {"QUORVEL_TEST_PICK_FOLDER=" + answer});
    HttpReply reply = http(port, "POST", "/ipc/browse_game_folder", "{}");
    EXPECT_EQ(reply.status, expected.first) << answer;
    EXPECT_EQ(unwrap(reply), expected.second) << answer;
    stop(SIGTERM);
  }
}

TEST_F(PageHost, EndsWithExitCodeZeroOnTermAndInt) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    start();
    int status = stop(signal_number);
    // A process killed by the signal's default action would not count as exited, so this shows
    // that the host catches the signal and shuts down by itself. The exit code below has a meaning
    // only when this holds.
    EXPECT_TRUE(WIFEXITED(status)) << signal_number;
    EXPECT_EQ(WEXITSTATUS(status), 0) << signal_number;
  }
}

TEST_F(PageHost, AnswersAStopRequestAndThenEndsWithExitCodeZero) {
  int port = start();
  HttpReply reply = http(port, "POST", "/_host/stop", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "stopped");
  // Waits without sending a signal, so the request alone must bring the host to its end. The reply
  // was read in full before that, which shows that the host answers first.
  int status = ended();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PageHost, AnswersACallWhileManyOthersWaitOnTheService) {
  test::StandInService service;
  const fs::path data = home_ / "data" / "net.quorvel.uploader";
  fs::create_directories(data);
  { std::ofstream(data / "upload-key", std::ios::binary) << service.sign_in(); }
  // More sign-in checks than an HTTP library's pool of threads holds, however many cores there are;
  // the service takes each and answers none until it stops.
  const std::size_t held = 2 * std::max<std::size_t>(8, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < held; ++i) {
    service.script("/v1/devices/me", test::Answer::fail(test::Fault::stall_before_headers));
  }
  int port = start({}, {"QUORVEL_API_URL=" + service.url()});

  // A future from std::async waits in its destructor for its call to finish. This vector is
  // destroyed before TearDown could kill the host, so the test must stop the host itself; leaving
  // early while the calls are held could hang it.
  std::vector<std::future<HttpReply>> checks;
  for (std::size_t i = 0; i < held; ++i) {
    // The async policy forces a thread for each call. Under the default policy a call may be put
    // off until get(), and the service would then not see it.
    checks.push_back(std::async(std::launch::async, [port] { return http(port, "POST", "/ipc/whoami", "{}"); }));
  }
  // Each call the service holds came from a call that the host is running: all of them at once.
  bool all_inside = false;
  // Looks every 10 milliseconds for at most a minute. The pause sits in the loop's step, so it
  // also runs once after the last call has arrived.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !all_inside && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    all_inside = service.requests_to("/v1/devices/me").size() == held;
  }
  EXPECT_TRUE(all_inside) << service.requests_to("/v1/devices/me").size() << " of " << held << " reached the service";

  // A further call is answered meanwhile (the host has no game folder: an error, but an answer).
  HttpReply listing = http(port, "POST", "/ipc/list_accounts", "{}");
  EXPECT_EQ(listing.status, 400) << listing.body;
  EXPECT_TRUE(unwrap(listing).is_string()) << listing.body;
  // A wait of zero just asks for the state. "timeout" means the call is still open, which proves
  // that the listing was answered while the others were held and not after they were released.
  for (auto& check : checks) EXPECT_EQ(check.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // The held calls end with the host, before the service is gone.
  EXPECT_TRUE(WIFEXITED(stop(SIGTERM)));
  // The calls return once the dying host closes their connections. What they bring back does not
  // matter, so the results are dropped.
  for (auto& check : checks) check.get();
}

TEST_F(PageHost, ListensOnTheRequestedPort) {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so bind lets the kernel pick a free one, which getsockname then reads
  // back. The probe socket has to be closed before the host can listen on that port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  int wanted = ntohs(address.sin_port);
  ::close(probe);
  // start() gives the port that the host printed, so this compares what the host reports, and the
  // request below shows that it really answers there.
  EXPECT_EQ(start({"--port", std::to_string(wanted)}), wanted);
  EXPECT_EQ(http(wanted, "GET", "/pvp/rank-1.png").status, 200);
}

// Given --data-dir, the commands keep the program's data there and nothing in the system's folder.
TEST_F(PageHost, KeepsItsDataInTheFolderItIsGiven) {
  // The space in the name checks that the path reaches the commands in one piece.
  const fs::path given = home_ / "given data";
  int port = start({"--data-dir", given.string()});
  HttpReply reply = http(port, "POST", "/ipc/save_report", Json({{"report", R"({"operation":"load"})"}}).dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The file lies directly in the given folder, without the program folder that is added under the
  // system's data folder.
  EXPECT_EQ(fs::path(unwrap(reply).get<std::string>()), given / "reports.jsonl");
  EXPECT_TRUE(fs::is_regular_file(given / "reports.jsonl"));
  // Not even an empty folder may be created in the system's place, so the parent itself is checked
  // and not just the report file.
  EXPECT_FALSE(fs::exists(home_ / "data"));
  EXPECT_EQ(WEXITSTATUS(stop(SIGTERM)), 0);
}

TEST_F(PageHost, HasNoUpdaterUnlessToldWhereItsManifestIsAndAnswersAnInstallWithoutReply) {
  int port = start();
  for (const char* command : {"update_check", "update_download"}) {
    HttpReply reply = http(port, "POST", std::string("/ipc/") + command, "{}");
    EXPECT_EQ(reply.status, 400) << command;
    EXPECT_EQ(unwrap(reply), "The update check is unavailable") << command;
  }
  HttpReply install = http(port, "POST", "/ipc/update_install", "{}");
  EXPECT_EQ(install.status, 400);
  EXPECT_EQ(unwrap(install), "No update has been downloaded");
  EXPECT_EQ(WEXITSTATUS(stop(SIGTERM)), 0);

  // The updater flags come together or not at all.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--updater-endpoint", "http://127.0.0.1:9/u.json"},
        std::vector<std::string>{"--updater-key", "k", "--updater-install", "/tmp/x"}}) {
    // Started without start(), because a refused command line should end the program before it
    // prints a port. The process number stays local, since the child is reaped right here and
    // TearDown has nothing to do with it.
    const pid_t pid = test::start_program(program_, args, test::environment_without({}), nullptr);
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The first list has the endpoint without the key and the install path, the second has those
    // two without the endpoint. Both must end with exit code 2, which sets a refused command line
    // apart from a normal end with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[0];
  }
}

}  // namespace
}  // namespace quorvel::shell
