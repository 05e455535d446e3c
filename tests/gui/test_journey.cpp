// A player's whole session with the real program: the stand-in service program, a made-up game
// folder whose collector addon is one version behind, and a real process named like the game. The
// page is read through the accessibility tree; each step is checked on the page and on disk or at
// the service, with a screenshot.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "collection/json.hpp"
#include "collection/wdb.hpp"
#include "game/caches.hpp"
#include "net/digest.hpp"
#include "page_reader.hpp"
#include "platform/self_exe.hpp"
#include "program_fixture.hpp"
#include "service/combat_log_upload.hpp"
#include "support/child_process.hpp"
#include "support/fake_process.hpp"
#include "support/minisign_tool.hpp"
#include "support/scratch.hpp"
#include "support/system_gzip.hpp"
#include "support/v4_rows.hpp"

namespace quorvel::gui_test {
namespace {

using collection::Json;

// The watcher looks every five seconds; a step may wait for many of its passes on a busy machine.
constexpr auto kPasses = std::chrono::seconds(90);

constexpr std::string_view kAccount = "DEMO";
constexpr std::string_view kInstall = "1734-55-0192";
constexpr std::string_view kRunning = "WoW Forever is running. The game saves your data when you log out or type /reload.";
constexpr std::string_view kClosed = "WoW Forever is closed.";
constexpr std::string_view kInReview = "Uploaded. A person checks this file first; it counts once accepted.";
constexpr std::string_view kManifest = "/downloads/quorvel-uploader/updater.json";
// Newer than any version this program will carry.
constexpr std::string_view kRelease = "99.0.0";

// The stand-in service as its own program; control requests go to its address.
class StandInProgram {
 public:
  explicit StandInProgram(const fs::path& folder) {
    const fs::path out = folder / "stand-in.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_ = test::start_program(QUORVEL_STAND_IN, {}, test::environment_without({}), &actions);
    EXPECT_GT(pid_, 0);
    posix_spawn_file_actions_destroy(&actions);
    // "listening on http://127.0.0.1:PORT recipient age1..."
    spin_until([&] {
      std::ifstream in(out);
      std::string listening, on, recipient_word;
      if (!(in >> listening >> on >> url_ >> recipient_word >> recipient_)) return false;
      return listening == "listening" && recipient_.starts_with("age1");
    }, 30s);
    client_ = std::make_unique<httplib::Client>(url_);
  }
  ~StandInProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  StandInProgram(const StandInProgram&) = delete;
  StandInProgram& operator=(const StandInProgram&) = delete;

  const std::string& url() const { return url_; }
  const std::string& recipient() const { return recipient_; }

  Json get(const std::string& control) {
    auto reply = client_->Get("/_stand-in/" + control);
    if (!reply || reply->status != 200) return nullptr;
    return Json::parse(reply->body, nullptr, false);
  }
  bool post(const std::string& control, const std::string& body) {
    auto reply = client_->Post("/_stand-in/" + control, body, "application/json");
    return reply && reply->status == 200;
  }
  // The requests to one path, oldest first.
  std::vector<Json> requests(const std::string& path) {
    std::vector<Json> out;
    Json all = get("requests");
    if (!all.is_array()) return out;
    for (const Json& request : all) {
      if (request["path"] == path) out.push_back(request);
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  std::string url_;
  std::string recipient_;
  std::unique_ptr<httplib::Client> client_;
};

// When the session's observations begin: an hour before the test started.
const std::int64_t kStart =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() - 3600;

// `count` observations an hour ago, one NPC each, in two zones; with `share_logs_since`, the
// addon's panel has the combat-log box ticked since that time.
std::string save_text(int count, std::optional<std::int64_t> share_logs_since) {
  std::vector<std::string> encoded;
  for (int i = 0; i < count; ++i) {
    const Json row = {{"seq", i + 1},
                      {"serverTime", kStart + i * 60},
                      {"time", test_support::game_time(kStart + i * 60)},
                      {"target", {{"guid", "Creature-0-1-0-1-" + std::to_string(1001 + i) + "-0000ABCD"}, {"name", "Wolf"}}},
                      {"zone", {{"zone", i % 2 == 0 ? "Elwynn Forest" : "Westfall"}}}};
    encoded.push_back(test_support::encode_v4_row(row.dump()));
  }
  std::string extra;
  if (share_logs_since) extra = "[\"sim\"]={[\"share\"]=" + std::to_string(*share_logs_since) + "},\n";
  return test_support::v4_save_text(encoded, kInstall, extra);
}

// Replaces the file in one step, as the game does when it logs out, with a later write time.
void rewrite(const fs::path& file, const std::string& text) {
  const auto before = fs::last_write_time(file);
  const fs::path fresh = file.string() + ".new";
  test::write_file(fresh, text);
  fs::rename(fresh, file);
  if (fs::last_write_time(file) <= before) fs::last_write_time(file, before + 2s);
}

class Journey : public Program {
 protected:
  // The made-up game folder in the test's home, its collector addon one version behind the release
  // written to release.json; empty when it could not be laid out.
  fs::path demo_game() {
    test::ProcessResult laid =
        test::run_process({QUORVEL_DEMO_FOLDER, (root_ / "home").string(), (root_ / "release.json").string()});
    const fs::path game = laid.output.substr(0, laid.output.find('\n'));
    if (laid.exit_code != 0 || !fs::is_directory(game / "WTF")) {
      ADD_FAILURE() << "the game folder was not laid out: " << laid.output;
      return {};
    }
    return game;
  }
  // Waits until the element's text fits; on failure says what the page showed.
  template <typename Fits>
  ::testing::AssertionResult shows_text(const PageReader& page, const std::string& id, std::string_view wanted,
                                        Fits fits, std::chrono::milliseconds limit) {
    std::optional<std::string> seen;
    if (spin_until([&] {
          seen = page.text(id);
          return seen && fits(*seen);
        }, limit)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "#" << id << " never showed \"" << wanted << "\"; last \""
                                         << seen.value_or("(not shown)") << "\"; the page:\n" << page.page_text();
  }
  // Waits until the element shows exactly `expected`.
  ::testing::AssertionResult shows(const PageReader& page, const std::string& id, std::string_view expected,
                                   std::chrono::milliseconds limit = kPasses) {
    return shows_text(page, id, expected, [&](const std::string& text) { return text == expected; }, limit);
  }
  // Waits until the element's text holds `part`.
  ::testing::AssertionResult shows_containing(const PageReader& page, const std::string& id, std::string_view part,
                                              std::chrono::milliseconds limit = kPasses) {
    return shows_text(page, id, part, [&](const std::string& text) { return text.find(part) != std::string::npos; },
                      limit);
  }
  // Runs the element's action once it is shown and usable.
  ::testing::AssertionResult activate(const PageReader& page, const std::string& id) {
    if (spin_until([&] { return page.disabled(id) == false && page.activate(id); }, kPasses)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "#" << id << " could not be used; the page:\n" << page.page_text();
  }
  void shot(const std::string& name) {
    spin_for(300ms);
    EXPECT_TRUE(screenshot("journey-" + name + ".png"));
  }
};

// A port on the loopback address where nothing listens: bound, so that nobody else takes it, but
// never listening, so that every connection is refused at once.
class RefusedPort {
 public:
  RefusedPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
  }
  ~RefusedPort() {
    if (socket_ >= 0) ::close(socket_);
  }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  const std::string& url() const { return url_; }

 private:
  int socket_;
  std::string url_;
};

TEST_F(Journey, WithTheServiceDownAtStartTheReasonStaysUntilTheSignInIsKnown) {
  const fs::path game = demo_game();
  ASSERT_FALSE(game.empty());
  const fs::path save = game / "WTF" / "Account" / std::string(kAccount) / "SavedVariables" / "QuorvelCollector.lua";
  // This computer was signed in before; the service cannot be reached now.
  const fs::path data = root_ / "data" / "net.quorvel.uploader";
  fs::create_directories(data);
  test::write_file(data / "upload-key", std::string(64, 'a'));
  RefusedPort down;
  ASSERT_FALSE(down.url().empty());
  test::ScopedEnv api("QUORVEL_API_URL", down.url());
  test::ScopedEnv site("QUORVEL_SITE_URL", down.url());
  test::ScopedEnv root("QUORVEL_GAME_ROOT", game.string());
  pid_t pid = launch();
  Window window = main_window(pid);
  ASSERT_NE(window, None);
  PageReader page(pid);

  // The save check of the start has ended, and the reason is still there beside the button: read
  // at once, for the sign-in check's retry half a minute later writes it again.
  const std::string reason = "Quorvel could not be reached";
  ASSERT_TRUE(shows(page, "summary", "7 entries to upload"));
  EXPECT_EQ(page.text("status"), reason) << page.page_text();
  EXPECT_TRUE(shows(page, "primary", "Checking sign-in…"));
  shot("down-at-start");
  // A save written after a session: the watcher's check of it leaves the reason in place too.
  rewrite(save, save_text(9, std::nullopt));
  ASSERT_TRUE(shows(page, "summary", "9 entries to upload"));
  EXPECT_EQ(page.text("status"), reason) << page.page_text();
  ASSERT_TRUE(activate(page, "tab-account"));
  EXPECT_TRUE(shows(page, "who", "Checking sign-in…"));
  shot("down-account");

  close_window(window);
  EXPECT_EQ(wait_exit(pid), 0);
}

TEST_F(Journey, APlayersSessionFromTheFirstStartToSigningOut) {
  StandInProgram service(root_);
  ASSERT_FALSE(service.url().empty());

  // The game folder, and the addon release one version above the installed one.
  const fs::path game = demo_game();
  ASSERT_FALSE(game.empty());
  const Json release = Json::parse(test::read_file(root_ / "release.json"));
  ASSERT_TRUE(service.post("addon", release.dump()));
  const fs::path save = game / "WTF" / "Account" / std::string(kAccount) / "SavedVariables" / "QuorvelCollector.lua";
  const fs::path addon = game / "Interface" / "AddOns" / "QuorvelCollector";
  const fs::path data = root_ / "data" / "net.quorvel.uploader";

  test::ScopedEnv api("QUORVEL_API_URL", service.url());
  test::ScopedEnv site("QUORVEL_SITE_URL", service.url());
  test::ScopedEnv recipient("QUORVEL_RECIPIENT", service.recipient());
  test::ScopedEnv root("QUORVEL_GAME_ROOT", game.string());
  test::ScopedEnv path("PATH", std::string(QUORVEL_TEST_BIN_DIR) + ":" + std::getenv("PATH"));
  test::ScopedEnv opened("QUORVEL_OPENED_LOG", (root_ / "opened.txt").string());
  // A copy of the program whose updater reads the stand-in's site and trusts a key made for this
  // run: the update at the end replaces this copy.
  const test::MinisignKeys signing = test::make_minisign_keys(root_, "release");
  test::ScopedEnv update_site("QUORVEL_TEST_UPDATE_URL", service.url() + std::string(kManifest));
  test::ScopedEnv update_key("QUORVEL_TEST_UPDATE_KEY", signing.setting);
  fs::create_directories(root_ / "program");
  program_ = root_ / "program" / "quorvel-uploader";
  fs::copy_file(QUORVEL_LOCAL_UPDATES_PROGRAM, program_);
  pid_t pid = launch();
  Window window = main_window(pid);
  ASSERT_NE(window, None);
  PageReader page(pid);
  EXPECT_TRUE(tray_icon().has_value());

  // 1. The page starts on the Upload screen with the save as it is on disk.
  ASSERT_TRUE(shows(page, "summary", "7 entries to upload"));
  EXPECT_TRUE(shows(page, "primary", "Sign in to upload"));
  EXPECT_TRUE(shows_containing(page, "played", "Last played "));
  EXPECT_NE(test::read_file(save).find("[\"install\"]=\"" + std::string(kInstall) + "\""), std::string::npos);
  shot("1-save");

  // 2. The watcher finds the addon outdated with the game closed and brings it up to date.
  const std::string latest = release["version"];
  ASSERT_TRUE(shows(page, "status",
                    "The Quorvel addon was updated to " + latest +
                        " while the game was closed; it loads at your next login."));
  ASSERT_TRUE(activate(page, "tab-settings"));
  EXPECT_TRUE(shows(page, "addon-state", "Version " + latest + " is installed and up to date."));
  for (const Json& file : release["files"]) {
    EXPECT_EQ(test::read_file(addon / file["name"].get<std::string>()), file["content"].get<std::string>());
  }
  shot("2-addon-updated");
  ASSERT_TRUE(activate(page, "tab-upload"));

  // The game starts.
  const auto start_game = [&] {
    return std::make_unique<test::FakeProcess>(root_ / "game-bin", "Wow.exe", std::nullopt, std::chrono::seconds(900));
  };
  auto playing = start_game();
  ASSERT_TRUE(shows(page, "game", kRunning));

  // 3. Sign-in with the device code, approved at the service.
  ASSERT_TRUE(activate(page, "primary"));
  Json sign_ins;
  ASSERT_TRUE(spin_until([&] {
    sign_ins = service.get("sign-ins");
    return sign_ins.is_array() && !sign_ins.empty();
  }, kPasses));
  ASSERT_EQ(sign_ins.size(), 1u);
  const std::string code = sign_ins[0]["code"];
  ASSERT_TRUE(shows(page, "code", code));
  // The connect page went to the URL opener, not to a browser.
  const std::string connect = service.url() + "/account/connect/?code=" + code;
  EXPECT_TRUE(spin_until([&] {
    return fs::exists(root_ / "opened.txt") && test::read_file(root_ / "opened.txt") == connect + "\n";
  }, kPasses));
  shot("3-sign-in-code");
  ASSERT_TRUE(service.post("approve", Json{{"code", code}, {"name", "Ada"}}.dump()));
  ASSERT_TRUE(shows(page, "status", "Signed in. This PC can now upload to your account."));
  const std::string key = service.get("sign-ins")[0]["upload_key"];
  EXPECT_FALSE(key.empty());
  EXPECT_EQ(test::read_file(data / "upload-key"), key);
  shot("3-signed-in");

  // 4. The Account tab shows the rank from the service, and the progress addon carries it.
  ASSERT_TRUE(activate(page, "tab-account"));
  EXPECT_TRUE(shows(page, "who", "Signed in as Ada"));
  ASSERT_TRUE(shows(page, "signout", "Sign out"));
  EXPECT_TRUE(shows(page, "rank-name", "No rank yet"));
  EXPECT_TRUE(shows(page, "rank-names", "Newcomer"));
  EXPECT_TRUE(shows(page, "rank-next", "0% to Rank 1"));
  // The card at rank 0, without a badge, and the buttons below it: measured again with a rank.
  const std::optional<PageReader::Box> unranked = page.box("rank");
  const std::optional<PageReader::Box> below_unranked = page.box("open-account");
  ASSERT_TRUE(unranked && below_unranked) << page.page_text();
  const fs::path progress = game / "Interface" / "AddOns" / "QuorvelProgress" / "QuorvelProgress.lua";
  EXPECT_TRUE(spin_until([&] {
    return fs::exists(progress) && test::read_file(progress).find("  signedIn = true,\n") != std::string::npos;
  }, kPasses)) << (fs::exists(progress) ? test::read_file(progress) : "no progress addon");
  EXPECT_NE(test::read_file(progress).find("  lifetime = { points = 0, percent = 0, rank = 0, nextPoints = 100 },\n"),
            std::string::npos) << test::read_file(progress);
  shot("4-account");
  // From the next contribution view on (after the upload), the service gives a rank with a badge.
  const Json scout = {{"rank", 3}, {"name", "Scout"}, {"points", 1250}, {"next_points", 2000},
                      {"percent", 62.5}, {"next_name", "Ranger"}};
  ASSERT_TRUE(service.post("contribution", Json{{"rank", {{"lifetime", {{"standing", scout}}}}},
                                                {"totals", {{"uploads", 1}}},
                                                {"uploads", Json::object()}}.dump()));

  // 5. Automatic upload is turned on in Settings.
  ASSERT_TRUE(activate(page, "tab-settings"));
  ASSERT_EQ(page.checked("auto"), false);
  ASSERT_TRUE(activate(page, "auto"));
  ASSERT_TRUE(spin_until([&] { return page.checked("auto") == true; }, kPasses)) << page.page_text();
  shot("5-automatic");
  ASSERT_TRUE(activate(page, "tab-upload"));

  // 6. The game writes a longer save, with the combat-log box ticked in the addon's panel since
  // before the log was written: the page shows it and sends nothing while the game runs.
  const fs::path log = game / "Logs" / "WoWCombatLog-121726_200000.txt";
  const std::int64_t a_day_ago =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
      86400;
  rewrite(save, save_text(9, a_day_ago));
  ASSERT_TRUE(shows(page, "summary", "9 entries to upload"));
  EXPECT_TRUE(shows_containing(page, "primary", "Upload 9 entries"));
  // A /reload writes it again: the pass that shows it comes after the one that found the first
  // write had ended, and neither sent anything.
  rewrite(save, save_text(10, a_day_ago));
  ASSERT_TRUE(shows(page, "summary", "10 entries to upload"));
  EXPECT_TRUE(shows_containing(page, "primary", "Upload 10 entries"));
  EXPECT_EQ(page.text("game"), std::string(kRunning));
  EXPECT_TRUE(service.requests("/v1/uploads").empty());
  EXPECT_TRUE(service.requests("/v1/caches").empty());
  EXPECT_TRUE(service.requests("/v1/combat-logs").empty());
  shot("6-playing");

  // 7. The game ends: the save, the caches and the combat log go up, once each.
  EXPECT_TRUE(service.requests("/v1/uploads").empty());
  playing.reset();
  ASSERT_TRUE(shows(page, "game", kClosed));
  ASSERT_TRUE(shows_containing(page, "status", "combat log shared too.")) << page.page_text();
  const std::string status = page.text("status").value_or("");
  EXPECT_EQ(status.rfind(std::string(kInReview), 0), 0u) << status;
  EXPECT_NE(status.find("Game cache shared too: "), std::string::npos) << status;

  const std::vector<Json> saves = service.requests("/v1/uploads");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0]["headers"]["authorization"], "Bearer " + key);
  EXPECT_EQ(saves[0]["plaintext"], test::read_file(save));

  const std::vector<Json> caches = service.requests("/v1/caches");
  ASSERT_EQ(caches.size(), 1u);
  auto loaded = game::load_game_caches(game, platform::system_files());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const std::string cache_text = caches[0]["plaintext"];
  EXPECT_EQ(net::sha256_hex(cache_text), net::sha256_hex(game::cache_bundle(*loaded)));
  // The bundle decodes to every cache of the folder, and the page names the quests the service read.
  auto decoded = collection::decode_cache_bundle(cache_text);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->size(), loaded->size());
  for (const game::GameCacheFile& file : *loaded) {
    ASSERT_TRUE(decoded->contains(file.kind)) << file.kind;
    EXPECT_EQ((*decoded)[file.kind]["records"].size(), file.document["records"].size()) << file.kind;
    if (file.kind != "quest") continue;
    const std::size_t quests = file.document["records"].size();
    EXPECT_NE(status.find(std::to_string(quests) + (quests == 1 ? " quest," : " quests,")), std::string::npos) << status;
  }

  const std::vector<Json> parts = service.requests("/v1/combat-logs");
  ASSERT_FALSE(parts.empty());
  test::TempFolder spill;
  auto prepared = service::prepare_combat_log(platform::system_files(), log, key, service.recipient(), spill.path());
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  ASSERT_EQ(parts.size(), prepared->prepared_parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(net::sha256_hex(test::decode_part_with_system_tools(parts[i]["plaintext"])),
              prepared->prepared_parts.digest(i));
  }
  EXPECT_NE(status.find("1 combat log shared too."), std::string::npos) << status;
  shot("7-uploaded");

  // The upload brought the rank: the card is as high with the badge as it was at rank 0, and
  // nothing below it moved.
  ASSERT_TRUE(activate(page, "tab-account"));
  ASSERT_TRUE(shows(page, "rank-name", "Rank 3"));
  const std::optional<PageReader::Box> ranked = page.box("rank");
  const std::optional<PageReader::Box> below_ranked = page.box("open-account");
  ASSERT_TRUE(ranked && below_ranked) << page.page_text();
  EXPECT_EQ(ranked->height, unranked->height);
  EXPECT_EQ(below_ranked->y, below_unranked->y);
  shot("7-ranked");
  ASSERT_TRUE(activate(page, "tab-upload"));

  // 8. Nothing more to send; later passes send nothing.
  ASSERT_TRUE(shows(page, "primary", "Nothing new to upload"));
  EXPECT_EQ(page.disabled("primary"), true);
  EXPECT_TRUE(shows(page, "summary", "Nothing new since your last upload"));
  // The game runs and ends once more without writing anything: its end is looked at again, and
  // the pass that sees the next start comes after that one had ended.
  playing = start_game();
  ASSERT_TRUE(shows(page, "game", kRunning));
  playing.reset();
  ASSERT_TRUE(shows(page, "game", kClosed));
  playing = start_game();
  ASSERT_TRUE(shows(page, "game", kRunning));
  playing.reset();
  ASSERT_TRUE(shows(page, "game", kClosed));
  EXPECT_EQ(service.requests("/v1/uploads").size(), 1u);
  EXPECT_EQ(service.requests("/v1/caches").size(), 1u);
  EXPECT_EQ(service.requests("/v1/combat-logs").size(), parts.size());
  EXPECT_EQ(page.text("primary"), "Nothing new to upload");
  shot("8-nothing-new");

  // 9. A signed release appears on the site: "Check now" downloads it, and the restart installs
  // it over the program's file and starts it in place. The release is the program as players get
  // it, signed with this run's key.
  const fs::path package = root_ / "release" / "quorvel-uploader";
  fs::create_directories(package.parent_path());
  fs::copy_file(QUORVEL_PROGRAM, package);
  const std::string signature = test::minisign_sign(
      signing, package, "quorvel-uploader " + std::string(kRelease) + " " + std::string(platform::kUpdatePlatform));
  ASSERT_TRUE(service.post("update", Json{{"version", kRelease}, {"file", package.string()}, {"signature", signature}}.dump()));
  ASSERT_TRUE(activate(page, "tab-settings"));
  ASSERT_TRUE(activate(page, "update-now"));
  ASSERT_TRUE(shows(page, "update-state", "Version " + std::string(kRelease) + " is ready."));
  EXPECT_TRUE(shows(page, "update-action", "Restart to update"));
  const std::string package_path = "/downloads/quorvel-uploader/" + std::string(kRelease) + "/quorvel-uploader";
  EXPECT_EQ(service.requests(package_path).size(), 1u);
  // Downloaded, not yet installed.
  EXPECT_EQ(net::sha256_hex(test::read_file(program_)), net::sha256_hex(test::read_file(QUORVEL_LOCAL_UPDATES_PROGRAM)));
  shot("9-update-ready");
  ASSERT_TRUE(activate(page, "update-action"));
  const std::string released = net::sha256_hex(test::read_file(package));
  ASSERT_TRUE(spin_until([&] { return net::sha256_hex(test::read_file(program_)) == released; }, kPasses));
  // The same process now runs the installed file: while it still ran the file the install
  // replaced, its executable read as deleted.
  const fs::path running = "/proc/" + std::to_string(pid) + "/exe";
  ASSERT_TRUE(spin_until([&] {
    std::error_code error;
    return fs::read_symlink(running, error) == program_;
  }, kPasses)) << standard_error();
  window = main_window(pid);
  ASSERT_NE(window, None) << standard_error();
  EXPECT_TRUE(tray_icon().has_value());
  ASSERT_TRUE(shows(page, "summary", "Nothing new since your last upload"));
  shot("9-updated");

  // 10. Signing out leaves the progress addon signed out and the key gone.
  ASSERT_TRUE(activate(page, "tab-account"));
  ASSERT_TRUE(activate(page, "signout"));
  ASSERT_TRUE(shows(page, "account-status", "Signed out on this PC. To disconnect it completely, use Open my account."));
  EXPECT_TRUE(spin_until([&] { return !page.text("signout").has_value(); }, kPasses)) << page.page_text();
  EXPECT_TRUE(shows(page, "who", "Not signed in"));
  EXPECT_FALSE(fs::exists(data / "upload-key"));
  const std::string signed_out = test::read_file(progress);
  EXPECT_EQ(signed_out.rfind("-- Written by the Quorvel Uploader: signed out, so no Quorvel rank to show.\n", 0), 0u)
      << signed_out;
  EXPECT_NE(signed_out.find("  signedIn = false,\n"), std::string::npos) << signed_out;
  EXPECT_EQ(signed_out.find("lifetime"), std::string::npos) << signed_out;
  shot("10-signed-out");

  close_window(window);
  EXPECT_EQ(wait_exit(pid), 0);
}

}  // namespace
}  // namespace quorvel::gui_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
