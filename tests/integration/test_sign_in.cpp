#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/sign_in.hpp"
#include "support/faulty_files.hpp"
#include "support/scratch.hpp"
#include "support/service_world.hpp"

namespace {

using namespace quorvel::service;
using quorvel::collection::Json;
using quorvel::test::Answer;
using quorvel::test::Fault;
using quorvel::test::FaultyFiles;
using quorvel::test::read_file;
using quorvel::test::ServiceWorld;
using quorvel::test::write_file;
namespace fs = std::filesystem;

const std::string kSecret = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789ABCDEF";
const std::string kKey = "fedcba9876543210FEDCBA9876543210fedcba9876543210FEDCBA9876543210";

Json start_reply(const std::string& code = "ABCD-2345", const std::string& secret = kSecret) {
  return {{"code", code}, {"device_secret", secret}};
}

Json approved(const Json& key = kKey, const Json& name = "Ada") {
  return {{"status", "approved"}, {"upload_key", key}, {"name", name}};
}

// A game folder with the collector addon installed, named by the world's context: the sign-in
// commands write the progress addon signed out into it.
class GameWithCollector {
 public:
  explicit GameWithCollector(ServiceWorld& world)
      : root_(world.dir / "game"),
        lua_(root_ / "Interface" / "AddOns" / "QuorvelProgress" / "QuorvelProgress.lua"),
        record_(world.data_dir() / "progress-folder.txt") {
    fs::create_directories(root_ / "WTF");
    write_file(root_ / "Interface" / "AddOns" / "QuorvelCollector" / "QuorvelCollector.toc",
               "## Interface: 11200\n## Version: 1.0.0\n");
    world.context.environment.set("QUORVEL_GAME_ROOT", root_.string());
  }

  // True when the progress addon has been written signed out, and its folder recorded, since the
  // last call; takes both away so that the next write shows.
  bool written_signed_out() {
    if (!fs::exists(lua_)) return false;
    const bool signed_out = read_file(lua_).find("  signedIn = false,\n") != std::string::npos &&
                            fs::exists(record_) && read_file(record_) == lua_.parent_path().string();
    fs::remove(lua_);
    fs::remove(record_);
    return signed_out;
  }

 private:
  fs::path root_;
  fs::path lua_;
  fs::path record_;
};

class SignIn : public ::testing::Test {
 protected:
  // Sets an environment variable of the context (nullopt: back to the service's own address).
  void set_env(const std::string& name, std::optional<std::string> value = std::nullopt) {
    world_.context.environment.set(name, value.value_or(world_.service.url()));
  }

  // The settings a message case needs: the address or the network broken as the message says,
  // everything else as usual; then the case's own arrangement.
  template <typename Case>
  void arrange(const Case& row) {
    const std::string message = row.message;
    set_env("QUORVEL_API_URL");
    set_env("QUORVEL_SITE_URL");
    world_.context.http.network_starts = !message.starts_with("Network");
    if (message.starts_with("QUORVEL_API_URL")) set_env("QUORVEL_API_URL", "http://api.example");
    if (message.starts_with("QUORVEL_SITE_URL")) set_env("QUORVEL_SITE_URL", "ftp://site.example");
    if (message.starts_with("Quorvel could not be reached")) set_env("QUORVEL_API_URL", world_.service.dropping_url());
    if (row.arrange) row.arrange(world_);
  }

  ServiceWorld world_;
  GameWithCollector game_{world_};
};

TEST_F(SignIn, WholeDeviceFlowFromStartToApprovedKeyAndWhoami) {
  auto started = sign_in_start(world_.context, std::optional<std::string>("gamer-box"));
  ASSERT_TRUE(started) << started.error();
  Json start = Json::parse(*started);
  const std::string code = start["code"];
  const std::string secret = start["device_secret"];
  const std::string url = world_.service.url() + "/account/connect/?code=" + code;
  EXPECT_TRUE(is_device_user_code(code));
  EXPECT_EQ(*started, Json({{"code", code}, {"device", "Quorvel Uploader on gamer-box"}, {"device_secret", secret},
                            {"url", url}}).dump());
  auto sent = world_.service.requests_to("/v1/devices/start");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"device_name":"Quorvel Uploader on gamer-box"})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].header("authorization"), "");
  EXPECT_EQ(world_.context.opened(), std::vector<std::string>{url});

  for (int i = 0; i < 2; ++i) {
    auto pending = sign_in_poll(world_.context, secret);
    ASSERT_TRUE(pending) << pending.error();
    EXPECT_EQ(*pending, R"({"status":"pending"})");
  }
  EXPECT_FALSE(fs::exists(world_.key_file()));

  world_.service.approve(code, "Ada Lovelace");
  auto done = sign_in_poll(world_.context, secret);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, R"({"name":"Ada Lovelace","status":"approved"})");
  auto polls = world_.service.requests_to("/v1/devices/poll");
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[2].body, R"({"device_secret":")" + secret + R"("})");
  EXPECT_EQ(polls[2].header("authorization"), "");

  const std::string key = world_.service.sign_ins().at(0).upload_key;
  EXPECT_EQ(read_file(world_.key_file()), key);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(world_.data_dir()), fs::directory_iterator()),
            std::vector<fs::path>{world_.key_file()});

  auto who = whoami(world_.context);
  ASSERT_TRUE(who) << who.error();
  EXPECT_EQ(*who, R"("Ada Lovelace")");
  EXPECT_FALSE(game_.written_signed_out());
  auto me = world_.service.requests_to("/v1/devices/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].method, "GET");
  EXPECT_EQ(me[0].header("authorization"), "Bearer " + key);
}

TEST_F(SignIn, ExpiredCodeEndsTheSignIn) {
  Json start = Json::parse(*sign_in_start(world_.context, std::nullopt));
  world_.service.expire(start["code"]);
  EXPECT_EQ(sign_in_poll(world_.context, start["device_secret"].get<std::string>()).error(),
            "This sign-in expired. Click Sign in again.");
  EXPECT_FALSE(fs::exists(world_.key_file()));
  EXPECT_EQ(world_.context.opened().size(), 1u);
}

TEST_F(SignIn, RevokedKeyIsForgottenAndTheProgressAddonSignedOut) {
  world_.sign_in("Ada");
  world_.service.revoke(world_.upload_key);
  auto who = whoami(world_.context);
  ASSERT_TRUE(who) << who.error();
  EXPECT_EQ(*who, "null");
  EXPECT_FALSE(fs::exists(world_.key_file()));
  EXPECT_TRUE(game_.written_signed_out());

  // Signed out now: no request, the addon is written signed out again.
  auto again = whoami(world_.context);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "null");
  EXPECT_TRUE(game_.written_signed_out());
  EXPECT_EQ(world_.service.requests_to("/v1/devices/me").size(), 1u);
}

TEST_F(SignIn, WhoamiOnRefusalWithTheKeyAlreadyGoneStillWritesSignedOut) {
  world_.sign_in();
  // The key file goes between the read and the refusal; a missing file is not an error.
  world_.service.on_request("/v1/devices/me", [&] { fs::remove(world_.key_file()); });
  world_.service.script("/v1/devices/me", Answer::json(401, {{"error", "unauthorized"}}));
  EXPECT_EQ(*whoami(world_.context), "null");
  EXPECT_TRUE(game_.written_signed_out());
}

TEST_F(SignIn, WhoamiWithAMalformedKeyFileIsSignedOutAndLeavesTheFile) {
  write_file(world_.key_file(), "not a key");
  EXPECT_EQ(*whoami(world_.context), "null");
  EXPECT_TRUE(game_.written_signed_out());
  EXPECT_EQ(read_file(world_.key_file()), "not a key");
  EXPECT_TRUE(world_.service.requests().empty());
}

TEST_F(SignIn, WhoamiAnswersTheNameMemberAsJson) {
  world_.sign_in();
  const std::vector<std::pair<Answer, std::string>> cases = {
      {Answer::json(200, {{"name", "Zoë"}}), R"("Zoë")"},
      {Answer::json(200, {{"id", 7}}), "null"},
      {Answer::json(200, Json::array({1, 2})), "null"},
      {Answer::json(200, {{"name", nullptr}}), "null"},
      {Answer::json(200, {{"name", ""}}), R"("")"},
      {Answer::json(200, {{"name", 12}}), "12"},
  };
  for (const auto& [answer, expected] : cases) {
    world_.service.script("/v1/devices/me", answer);
    auto who = whoami(world_.context);
    ASSERT_TRUE(who) << who.error();
    EXPECT_EQ(*who, expected) << answer.body;
  }
  EXPECT_EQ(read_file(world_.key_file()), world_.upload_key);
  EXPECT_FALSE(game_.written_signed_out());
}

TEST_F(SignIn, ApprovedReplyPassesTheNameOnAndKeepsTheKeyCase) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {approved(kKey, "Ada"), R"({"name":"Ada","status":"approved"})"},
      {{{"status", "approved"}, {"upload_key", kKey}}, R"({"name":null,"status":"approved"})"},
      {approved(kKey, Json::object({{"first", "Ada"}})), R"({"name":{"first":"Ada"},"status":"approved"})"},
      {approved(kKey, ""), R"({"name":"","status":"approved"})"},
  };
  for (const auto& [reply, expected] : cases) {
    world_.service.script("/v1/devices/poll", Answer::json(200, reply));
    auto polled = sign_in_poll(world_.context, kSecret);
    ASSERT_TRUE(polled) << polled.error();
    EXPECT_EQ(*polled, expected);
    EXPECT_EQ(read_file(world_.key_file()), kKey);
  }
  // The secret goes exactly as given, upper-case digits included.
  EXPECT_EQ(world_.service.requests_to("/v1/devices/poll").at(0).body, R"({"device_secret":")" + kSecret + R"("})");

  // The key is sent back unchanged.
  world_.service.control("/v1/devices/me", [](const quorvel::test::ReceivedRequest& request) {
    return Answer::json(200, {{"name", request.header("authorization")}});
  });
  EXPECT_EQ(*whoami(world_.context), "\"Bearer " + kKey + "\"");
}

TEST_F(SignIn, ANewApprovalReplacesTheStoredKeyWhole) {
  world_.sign_in();
  world_.service.script("/v1/devices/poll", Answer::json(200, approved()));
  ASSERT_TRUE(sign_in_poll(world_.context, kSecret));
  EXPECT_EQ(read_file(world_.key_file()), kKey);
}

TEST_F(SignIn, AFailedSaveKeepsTheWorkingKey) {
  world_.sign_in();
  world_.service.script("/v1/devices/poll", Answer::json(200, approved()));
  {
    // Room for half a key: the new file cannot be written in full.
    FaultyFiles faulty;
    faulty.fail_writes_after(32);
    world_.context.files = &faulty;
    EXPECT_EQ(sign_in_poll(world_.context, kSecret).error(), "The sign-in could not be saved");
    world_.context.files = &quorvel::platform::system_files();
  }
  EXPECT_EQ(read_file(world_.key_file()), world_.upload_key);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(world_.data_dir()), fs::directory_iterator()),
            std::vector<fs::path>{world_.key_file()});
  EXPECT_EQ(*whoami(world_.context), R"("Test Player")");
}

TEST(SignInSave, ErrorMapping) {
  EXPECT_TRUE(sign_in_save_error({}));
  EXPECT_EQ(sign_in_save_error(std::unexpected(std::make_error_code(std::errc::no_space_on_device))).error(),
            "The sign-in could not be saved");
}

TEST(DeviceName, Rules) {
  std::string e_acute;
  for (int i = 0; i < 50; ++i) e_acute += "é";
  const struct {
    std::optional<std::string> computer;
    std::string expected;
  } cases[] = {
      {std::nullopt, "Quorvel Uploader on this PC"},
      {"", "Quorvel Uploader on this PC"},
      {std::string("box\xff"), "Quorvel Uploader on this PC"},
      {" box ", "Quorvel Uploader on  box "},
      {std::string(44, 'a'), "Quorvel Uploader on " + std::string(44, 'a')},
      {std::string(50, 'a'), "Quorvel Uploader on " + std::string(44, 'a')},
      {e_acute, "Quorvel Uploader on " + e_acute.substr(0, 88)},
      {"日本語のコンピューター", "Quorvel Uploader on 日本語のコンピューター"},
  };
  for (const auto& row : cases) {
    std::string name = device_name(row.computer);
    EXPECT_EQ(name, row.expected) << row.computer.value_or("(unset)");
  }
  EXPECT_EQ(device_name(std::string(50, 'a')).size(), 64u);
  EXPECT_EQ(device_name(e_acute).size(), 20u + 88u);
}

struct CodeCase {
  const char* code;
  bool valid;
};

const CodeCase kCodes[] = {
    {"ABCD-2345", true}, {"WXYZ-9876", true}, {"HJKM-NPQR", true},
    {"abcd-2345", false}, {"ABC0-2345", false}, {"ABC1-2345", false}, {"ABCI-2345", false},
    {"ABCO-2345", false}, {"ABCD2345", false}, {"ABCD-23456", false}, {"ABC-D2345", false},
    {"ABCD_2345", false}, {"ABCD-234", false}, {"", false}, {"ABCD-234\xc3\xa9", false},
};

TEST(UserCode, Rules) {
  for (const auto& row : kCodes) EXPECT_EQ(is_device_user_code(row.code), row.valid) << row.code;
}

TEST_F(SignIn, StartReplyFormsAreChecked) {
  for (const auto& row : kCodes) {
    world_.service.script("/v1/devices/start", Answer::json(201, start_reply(row.code)));
    auto started = sign_in_start(world_.context, std::nullopt);
    if (row.valid) {
      ASSERT_TRUE(started) << row.code << ": " << started.error();
      EXPECT_EQ(Json::parse(*started)["code"], row.code);
    } else {
      EXPECT_EQ(started.error(), "Sign-in reply is invalid") << row.code;
    }
  }
  const Json bad_secrets[] = {kSecret.substr(1), kSecret + "a", kSecret.substr(1) + "g", Json(), 5};
  for (const auto& secret : bad_secrets) {
    Json reply = {{"code", "ABCD-2345"}, {"device_secret", secret}};
    world_.service.script("/v1/devices/start", Answer::json(201, reply));
    EXPECT_EQ(sign_in_start(world_.context, std::nullopt).error(), "Sign-in reply is invalid") << secret;
  }
  world_.service.script("/v1/devices/start", Answer::json(201, Json::array()));
  EXPECT_EQ(sign_in_start(world_.context, std::nullopt).error(), "Sign-in reply is invalid");
  // Only the three valid codes opened the browser.
  EXPECT_EQ(world_.context.opened().size(), 3u);
}

TEST_F(SignIn, StartSucceedsWhenNoBrowserCanBeStarted) {
  world_.context.fail_opening();
  auto started = sign_in_start(world_.context, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(Json::parse(*started)["device"], "Quorvel Uploader on this PC");
}

// Each message of the three commands, from one setting or scripted answer each.
struct MessageCase {
  const char* message;
  std::function<void(ServiceWorld&)> arrange;
};

std::string oversized() { return std::string(R"({"pad":")") + std::string(9000, 'x') + "\"}"; }

TEST_F(SignIn, EveryMessageOfTheStart) {
  const std::vector<MessageCase> cases = {
      {"QUORVEL_API_URL must be an https URL", nullptr},
      {"QUORVEL_SITE_URL must be an https URL", nullptr},
      {"Network client could not start", nullptr},
      {"Quorvel could not be reached", nullptr},
      {"Sign-in could not start (HTTP 200)", [](ServiceWorld& w) { w.service.script("/v1/devices/start", Answer::json(200, start_reply())); }},
      {"Sign-in could not start (HTTP 302)", [](ServiceWorld& w) { w.service.script("/v1/devices/start", Answer::redirect(302, "/elsewhere")); }},
      {"Sign-in could not start (HTTP 503)", [](ServiceWorld& w) { w.service.script("/v1/devices/start", Answer::text(503, "not json")); }},
      {"The reply exceeds 8 KiB", [](ServiceWorld& w) { w.service.script("/v1/devices/start", Answer::text(201, oversized())); }},
      {"The reply was interrupted", [](ServiceWorld& w) { w.service.script("/v1/devices/start", Answer::fail(Fault::drop_in_body, 201)); }},
      {"The reply is invalid", [](ServiceWorld& w) { w.service.script("/v1/devices/start", Answer::text(201, "ABCD-2345")); }},
      {"Sign-in reply is invalid", [](ServiceWorld& w) { w.service.script("/v1/devices/start", Answer::json(201, start_reply("abcd-2345"))); }},
  };
  for (const auto& row : cases) {
    arrange(row);
    EXPECT_EQ(sign_in_start(world_.context, std::nullopt).error(), row.message);
  }
  // Nothing failed far enough to open the browser.
  EXPECT_TRUE(world_.context.opened().empty());
}

TEST_F(SignIn, EveryMessageOfThePoll) {
  const std::vector<MessageCase> cases = {
      {"QUORVEL_API_URL must be an https URL", nullptr},
      {"Network client could not start", nullptr},
      {"Quorvel could not be reached", nullptr},
      {"This sign-in expired. Click Sign in again.", [](ServiceWorld& w) { w.service.script("/v1/devices/poll", Answer::text(410, "<html>gone</html>")); }},
      {"The reply is invalid", [](ServiceWorld& w) { w.service.script("/v1/devices/poll", Answer::text(500, "oops")); }},
      {"The reply exceeds 8 KiB", [](ServiceWorld& w) { w.service.script("/v1/devices/poll", Answer::text(200, oversized())); }},
      {"The reply was interrupted", [](ServiceWorld& w) { w.service.script("/v1/devices/poll", Answer::fail(Fault::drop_in_body)); }},
      {"Sign-in failed (HTTP 500)", [](ServiceWorld& w) { w.service.script("/v1/devices/poll", Answer::json(500, {{"error", "x"}})); }},
      {"Sign-in failed (HTTP 200)", [](ServiceWorld& w) { w.service.script("/v1/devices/poll", Answer::json(200, {{"status", "Pending"}})); }},
      {"Sign-in failed (HTTP 200)", [](ServiceWorld& w) { w.service.script("/v1/devices/poll", Answer::json(200, {{"status", "denied"}})); }},
      {"Sign-in failed (HTTP 200)", [](ServiceWorld& w) { w.service.script("/v1/devices/poll", Answer::json(200, {{"status", 1}})); }},
      {"Sign-in failed (HTTP 202)", [](ServiceWorld& w) { w.service.script("/v1/devices/poll", Answer::json(202, {{"status", "pending"}})); }},
      {"Sign-in reply is invalid", [](ServiceWorld& w) { w.service.script("/v1/devices/poll", Answer::json(200, approved(kKey.substr(1)))); }},
      {"Sign-in reply is invalid", [](ServiceWorld& w) { w.service.script("/v1/devices/poll", Answer::json(200, approved(nullptr))); }},
  };
  for (const auto& row : cases) {
    arrange(row);
    EXPECT_EQ(sign_in_poll(world_.context, kSecret).error(), row.message);
  }
  EXPECT_FALSE(fs::exists(world_.key_file()));

  // A secret that is not 64 hex digits is refused before anything is sent.
  const std::size_t before = world_.service.requests().size();
  for (const std::string& secret : {kSecret.substr(1), kSecret + "0", kSecret.substr(1) + "x", std::string()}) {
    EXPECT_EQ(sign_in_poll(world_.context, secret).error(), "Invalid sign-in");
  }
  EXPECT_EQ(world_.service.requests().size(), before);
}

TEST_F(SignIn, ThePollCannotSaveWithoutAnAppDataFolder) {
  world_.service.script("/v1/devices/poll", Answer::json(200, approved()));
  world_.context.set_data_folder(std::nullopt);
  EXPECT_EQ(sign_in_poll(world_.context, kSecret).error(), "App data folder is unavailable");

  write_file(world_.dir / "blocked", "a file where the folder should be");
  world_.service.script("/v1/devices/poll", Answer::json(200, approved()));
  world_.context.set_data_folder(world_.dir / "blocked" / "data");
  EXPECT_EQ(sign_in_poll(world_.context, kSecret).error(), "App data folder could not be created");

  // A folder in the key file's place: the new file cannot be renamed over it.
  world_.context.set_data_folder(world_.data_dir());
  fs::create_directories(world_.key_file() / "inside");
  world_.service.script("/v1/devices/poll", Answer::json(200, approved()));
  EXPECT_EQ(sign_in_poll(world_.context, kSecret).error(), "The sign-in could not be saved");
  EXPECT_TRUE(fs::is_directory(world_.key_file() / "inside"));
}

TEST_F(SignIn, EveryMessageOfWhoami) {
  world_.sign_in();
  const std::vector<MessageCase> cases = {
      {"QUORVEL_API_URL must be an https URL", nullptr},
      {"Network client could not start", nullptr},
      {"Quorvel could not be reached", nullptr},
      {"Sign-in check failed (HTTP 503)", [](ServiceWorld& w) { w.service.script("/v1/devices/me", Answer::text(503, "busy")); }},
      {"Sign-in check failed (HTTP 302)", [](ServiceWorld& w) { w.service.script("/v1/devices/me", Answer::redirect(302, "/login")); }},
      {"Sign-in check failed (HTTP 403)", [](ServiceWorld& w) { w.service.script("/v1/devices/me", Answer::json(403, {{"name", "x"}})); }},
      {"The reply is invalid", [](ServiceWorld& w) { w.service.script("/v1/devices/me", Answer::text(200, "Ada")); }},
      {"The reply exceeds 8 KiB", [](ServiceWorld& w) { w.service.script("/v1/devices/me", Answer::text(200, oversized())); }},
      {"The reply was interrupted", [](ServiceWorld& w) { w.service.script("/v1/devices/me", Answer::fail(Fault::drop_in_body)); }},
  };
  for (const auto& row : cases) {
    arrange(row);
    EXPECT_EQ(whoami(world_.context).error(), row.message);
  }
  // None of them touched the key or the progress addon.
  EXPECT_EQ(read_file(world_.key_file()), world_.upload_key);
  EXPECT_FALSE(game_.written_signed_out());

  write_file(world_.key_file(), std::string(64, 'a') + "\xff");
  EXPECT_EQ(whoami(world_.context).error(), "The saved sign-in could not be read");
  world_.context.set_data_folder(std::nullopt);
  EXPECT_EQ(whoami(world_.context).error(), "App data folder is unavailable");
  EXPECT_FALSE(game_.written_signed_out());
}

}  // namespace
