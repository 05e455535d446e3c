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

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/command_table.hpp"
#include "collection/json.hpp"
#include "shell/embedded_assets.hpp"

extern char** environ;

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using collection::Json;

fs::path host_program() {
  fs::path dir = fs::read_symlink("/proc/self/exe").parent_path();
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "quorvel-page-host")) return dir / "quorvel-page-host";
  }
  return {};
}

struct HttpReply {
  int status = 0;
  std::string headers;
  std::string body;
};

HttpReply http(int port, const std::string& method, const std::string& target, const std::string& body = "",
               const std::string& content_type = "application/json") {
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
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (method == "POST") {
    request += "Content-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) raw.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.size() < 12) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  reply.headers = raw.substr(0, head_end);
  reply.body = raw.substr(head_end + 4);
  return reply;
}

class PageHost : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = host_program();
    ASSERT_FALSE(program_.empty()) << "quorvel-page-host is not built";
    home_ = fs::temp_directory_path() / ("quorvel-host-" + std::to_string(std::random_device{}()));
    fs::create_directories(home_);
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(home_);
  }

  // Starts the host; gives the port from its first line.
  int start(std::vector<std::string> args = {}, std::vector<std::string> extra_env = {}) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_DATA_HOME=", 0) != 0 &&
          entry.rfind("QUORVEL_", 0) != 0) {
        env_store.push_back(entry);
      }
    }
    env_store.insert(env_store.end(), extra_env.begin(), extra_env.end());
    env_store.push_back("HOME=" + home_.string());
    env_store.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    std::vector<char*> env;
    for (auto& entry : env_store) env.push_back(entry.data());
    env.push_back(nullptr);
    args.insert(args.begin(), program_.string());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string line;
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(pipe_fds[0]);
    const std::string prefix = "listening on http://127.0.0.1:";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    return line.rfind(prefix, 0) == 0 ? std::stoi(line.substr(prefix.size())) : 0;
  }

  int stop(int signal_number) {
    ::kill(pid_, signal_number);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  fs::path program_;
  fs::path home_;
  pid_t pid_ = -1;
};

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
  EXPECT_EQ(module.headers.find("Content-Security-Policy"), std::string::npos);
  EXPECT_NE(module.headers.find("Content-Type: text/javascript"), std::string::npos);
}

TEST_F(PageHost, AnswersCommandsWithTheirExactTexts) {
  int port = start();
  struct Case {
    std::string command;
    std::string body;
    int status;
    Json reply;
  };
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
    EXPECT_EQ(Json::parse(reply.body, nullptr, false), c.reply) << c.command << ": " << reply.body;
  }

  HttpReply bytes = http(port, "POST", "/ipc/open_page", "\x01\x02", "application/octet-stream");
  EXPECT_EQ(bytes.status, 400);
  EXPECT_EQ(Json::parse(bytes.body, nullptr, false),
            "invalid args `page` for command `open_page`: command open_page expected a value for key page but the IPC "
            "call used a bytes payload");

  // Every command of the table answers through the host, once, whether or not its work is built.
  for (const app::CommandRow& row : app::command_table()) {
    if (row.handler != app::not_built) continue;
    HttpReply reply = http(port, "POST", "/ipc/" + std::string(row.name), R"({"since":0,"text":"","account":"a"})");
    if (row.args.size() == 0 || row.name == "combat_logs_status" || row.name == "save_status") {
      EXPECT_EQ(reply.status, 400) << row.name;
      EXPECT_EQ(Json::parse(reply.body, nullptr, false), std::string(row.name) + " is not built yet");
    }
  }
}

TEST_F(PageHost, RunsTheGameFolderCommandsAgainstItsOwnHome) {
  fs::create_directories(home_ / "game" / "_forever_" / "WTF");
  const std::string game = (home_ / "game" / "_forever_").string();
  int port = start({}, {"QUORVEL_TEST_PICK_FOLDER=" + game});

  HttpReply folders = http(port, "POST", "/ipc/game_folders", "{}");
  EXPECT_EQ(folders.status, 200);
  EXPECT_EQ(Json::parse(folders.body, nullptr, false), Json::array());

  HttpReply none = http(port, "POST", "/ipc/game_folder", "{}");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(Json::parse(none.body, nullptr, false),
            "Choose your game folder: the folder that holds WTF and Interface (for example _forever_)");

  HttpReply picked = http(port, "POST", "/ipc/browse_game_folder", "{}");
  EXPECT_EQ(picked.status, 200);
  EXPECT_EQ(Json::parse(picked.body, nullptr, false), game);

  HttpReply refused = http(port, "POST", "/ipc/set_game_root", R"({"path":"/"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(Json::parse(refused.body, nullptr, false), "That folder does not hold the game's WTF or Interface folder");

  HttpReply saved = http(port, "POST", "/ipc/set_game_root", Json{{"path", game}}.dump());
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(Json::parse(saved.body, nullptr, false), game);
  HttpReply root = http(port, "POST", "/ipc/game_folder", "{}");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(Json::parse(root.body, nullptr, false), game);
}

TEST_F(PageHost, AnswersTheSaveAndGameDataCommands) {
  const fs::path root = home_ / "game" / "_forever_";
  const fs::path save = root / "WTF" / "Account" / "ACC" / "SavedVariables" / "QuorvelCollector.lua";
  fs::create_directories(save.parent_path());
  fs::create_directories(root / "WTF" / "Account" / "Other");
  const std::string text = "QuorvelDB = {[\"version\"]=3,[\"build\"]=\"1.15.7.61582\",[\"interface\"]=16001,"
                           "[\"snaps\"]={{[\"seq\"]=4,[\"time\"]=\"t\"}}}";
  { std::ofstream(save, std::ios::binary) << text; }
  fs::create_directories(root / "Logs");
  { std::ofstream(root / "Logs" / "WoWCombatLog-1.txt", std::ios::binary) << "abc"; }
  int port = start({}, {"QUORVEL_GAME_ROOT=" + root.string()});

  auto post = [&](const std::string& command, const Json& body) {
    HttpReply reply = http(port, "POST", "/ipc/" + command, body.dump());
    return std::make_pair(reply.status, Json::parse(reply.body, nullptr, false));
  };
  EXPECT_EQ(post("list_accounts", Json::object()), std::make_pair(200, Json::array({"ACC", "Other"})));
  EXPECT_EQ(post("read_saved_variables", {{"account", "ACC"}}), std::make_pair(200, Json(text)));
  EXPECT_EQ(post("read_saved_variables", {{"account", ".."}}),
            std::make_pair(400, Json("Select a valid account directory")));
  EXPECT_EQ(post("read_saved_variables", {{"account", "Other"}}),
            std::make_pair(400, Json("Collector save is unavailable; log out to write SavedVariables")));

  auto [check_status, check] = post("parse_saved_variables", {{"text", text}, {"sinceSeq", 1}});
  ASSERT_EQ(check_status, 200) << check;
  const Json report = Json::parse(check.get<std::string>());
  EXPECT_EQ(report["max_seq"], 4);
  EXPECT_EQ(report["new_rows"], 1);
  EXPECT_EQ(report["valid"], true);
  EXPECT_EQ(post("parse_saved_variables", {{"text", "nothing"}}),
            std::make_pair(400, Json("Expected QuorvelDB assignment")));

  auto [status_code, status] = post("save_status", {{"account", "ACC"}});
  ASSERT_EQ(status_code, 200);
  const Json parsed_status = Json::parse(status.get<std::string>());
  EXPECT_TRUE(parsed_status["game_running"].is_boolean());
  EXPECT_TRUE(parsed_status["modified"].is_number_unsigned());

  // Other tests start processes named like the game for a moment; while one runs the list is empty.
  std::pair<int, Json> logs;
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
  EXPECT_EQ(line.rfind(R"({"error":"e","operation":"load","saved_at_unix_ms":)", 0), 0u) << line;
  EXPECT_EQ(post("save_report", {{"report", R"({"operation":"news"})"}}),
            std::make_pair(400, Json("Report fields are unsupported")));
}

TEST_F(PageHost, AnswersTheFolderDialogFromTheEnvironment) {
  const std::pair<std::string, std::pair<int, Json>> cases[] = {
      {"cancel", {200, nullptr}},
      {"close", {400, "The folder window closed unexpectedly"}},
  };
  for (const auto& [answer, expected] : cases) {
    int port = start({}, {"QUORVEL_TEST_PICK_FOLDER=" + answer});
    HttpReply reply = http(port, "POST", "/ipc/browse_game_folder", "{}");
    EXPECT_EQ(reply.status, expected.first) << answer;
    EXPECT_EQ(Json::parse(reply.body, nullptr, false), expected.second) << answer;
    stop(SIGTERM);
  }
}

TEST_F(PageHost, EndsWithExitCodeZeroOnTermAndInt) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    start();
    int status = stop(signal_number);
    EXPECT_TRUE(WIFEXITED(status)) << signal_number;
    EXPECT_EQ(WEXITSTATUS(status), 0) << signal_number;
  }
}

TEST_F(PageHost, ListensOnTheRequestedPort) {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  int wanted = ntohs(address.sin_port);
  ::close(probe);
  EXPECT_EQ(start({"--port", std::to_string(wanted)}), wanted);
  EXPECT_EQ(http(wanted, "GET", "/pvp/rank-1.png").status, 200);
}

TEST_F(PageHost, HasNoUpdaterUnlessToldWhereItsManifestIsAndAnswersAnInstallWithoutReply) {
  int port = start();
  for (const char* command : {"update_check", "update_download"}) {
    HttpReply reply = http(port, "POST", std::string("/ipc/") + command, "{}");
    EXPECT_EQ(reply.status, 400) << command;
    EXPECT_EQ(Json::parse(reply.body, nullptr, false), "The update check is unavailable") << command;
  }
  HttpReply install = http(port, "POST", "/ipc/update_install", "{}");
  EXPECT_EQ(install.status, 400);
  EXPECT_EQ(Json::parse(install.body, nullptr, false), "No update has been downloaded");
  EXPECT_EQ(WEXITSTATUS(stop(SIGTERM)), 0);

  // The updater flags come together or not at all.
  for (std::vector<std::string> args : {std::vector<std::string>{"--updater-endpoint", "http://127.0.0.1:9/u.json"},
                                        std::vector<std::string>{"--updater-key", "k", "--updater-install", "/tmp/x"}}) {
    args.insert(args.begin(), program_.string());
    pid_t pid = -1;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[1];
  }
}

}  // namespace
}  // namespace quorvel::shell
