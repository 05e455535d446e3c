/*
 * Tests the commands behind the page's buttons: opening a site page, signing out and encrypting a
 * text for the site, and then the routing of these and the sign-in and feedback commands through
 * the dispatcher. The first groups call the functions directly and fix the order of their steps by
 * setting up two faults at once. The routing test runs one whole session, from signed out through
 * approval to feedback, so its calls depend on the ones before them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/page_commands.hpp"
#include "collection/limits.hpp"
#include "support/age_tool.hpp"
#include "support/hang_limit.hpp"
#include "support/scratch.hpp"
#include "support/service_world.hpp"
#include "support/test_context.hpp"

namespace {

using namespace quorvel::app;
using quorvel::collection::Json;
using quorvel::test::AgeIdentity;
using quorvel::test::ServiceWorld;
using quorvel::test::TempFolder;
using quorvel::test::TestContext;
using quorvel::test::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reserves the full size first because it is used to build texts of 4 MiB.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// --- open_page -------------------------------------------------------------------------------

TEST(OpenPage, OpensTheTwoPagesUnderTheSiteBase) {
  TestContext context;
  // The trailing slashes are dropped before the path is added. Plain http passes for this loopback
  // address, while the failure test below shows it refused for a named host.
  context.environment.set("QUORVEL_SITE_URL", "http://127.0.0.1:8443///");
  ASSERT_TRUE(open_page(context, "account"));
  EXPECT_EQ(context.opened(), std::vector<std::string>{"http://127.0.0.1:8443/account/"});
  ASSERT_TRUE(open_page(context, "upload-help"));
  // The page name is not the path: "upload-help" leads to /upload/. The list keeps earlier pages,
  // so both appear in order.
  EXPECT_EQ(context.opened(), (std::vector<std::string>{"http://127.0.0.1:8443/account/", "http://127.0.0.1:8443/upload/"}));
}

TEST(OpenPage, Failures) {
  TestContext context;
  context.environment.set("QUORVEL_SITE_URL", "https://quorvel.example");
  // Names must match exactly. "upload" is refused although it is part of a real path, and neither
  // another case nor a closing slash is accepted.
  for (const char* page : {"Account", "upload", "", "account/", "ACCOUNT"}) {
    EXPECT_EQ(open_page(context, page).error(), "Unknown page") << page;
  }
  // The address is checked before the name.
  context.environment.set("QUORVEL_SITE_URL", "http://quorvel.example");
  EXPECT_EQ(open_page(context, "nowhere").error(), "QUORVEL_SITE_URL must be an https URL");
  EXPECT_EQ(open_page(context, "account").error(), "QUORVEL_SITE_URL must be an https URL");
  EXPECT_TRUE(context.opened().empty());
  // The opener's own message passes through.
  context.fail_opening();
  context.environment.set("QUORVEL_SITE_URL", "https://quorvel.example");
  EXPECT_EQ(open_page(context, "account").error(), "The browser could not be opened");
  EXPECT_TRUE(context.opened().empty());
}

// --- sign_out --------------------------------------------------------------------------------

class SignOut : public ::testing::Test {
 protected:
  // Lays out a game folder with the collector in it, which sign_out needs in order to write the
  // progress addon beside it.
  SignOut() {
    fs::create_directories(world_.dir / "game" / "WTF");
    write_file(world_.dir / "game" / "Interface" / "AddOns" / "QuorvelCollector" / "QuorvelCollector.toc",
               "## Interface: 11200\n");
    world_.context.environment.set("QUORVEL_GAME_ROOT", (world_.dir / "game").string());
  }

  // The progress addon's Lua, taken away so that the next write shows; empty when none was written.
  std::string take_progress_lua() {
    const fs::path lua = world_.dir / "game" / "Interface" / "AddOns" / "QuorvelProgress" / "QuorvelProgress.lua";
    if (!fs::exists(lua)) return {};
    std::string text = quorvel::test::read_file(lua);
    fs::remove(lua);
    return text;
  }

  ServiceWorld world_;
};

TEST_F(SignOut, WritesTheAddonSignedOutThenForgetsTheKey) {
  world_.sign_in();
  ASSERT_TRUE(sign_out(world_.context));
  EXPECT_FALSE(fs::exists(world_.key_file()));
  EXPECT_NE(take_progress_lua().find("  signedIn = false,\n"), std::string::npos);
  EXPECT_EQ(quorvel::test::read_file(world_.data_dir() / "progress-folder.txt"),
            (world_.dir / "game" / "Interface" / "AddOns" / "QuorvelProgress").string());
  // Twice in a row: both succeed.
  ASSERT_TRUE(sign_out(world_.context));
  // The first call's file was taken away above, so finding one here proves that the second
  // sign-out wrote it anew, though there was no key left.
  EXPECT_NE(take_progress_lua().find("  signedIn = false,\n"), std::string::npos);
  // The service is not told.
  EXPECT_TRUE(world_.service.requests().empty());
}

TEST_F(SignOut, AKeyThatCannotBeDeletedIsAFailure) {
  // Puts a folder with content where the key file belongs; removing a single path fails on a
  // folder that is not empty.
  fs::create_directories(world_.key_file() / "held");
  EXPECT_EQ(sign_out(world_.context).error(), "The sign-in could not be removed");
  // The addon is signed out first, whatever becomes of the key.
  EXPECT_NE(take_progress_lua().find("  signedIn = false,\n"), std::string::npos);
  // The content is still there, so the sign-out did not delete recursively.
  EXPECT_TRUE(fs::exists(world_.key_file() / "held"));
}

TEST_F(SignOut, WithoutAGameFolderOnlyTheKeyGoes) {
  world_.sign_in();
  // This folder does not exist, so there is no addon to write and no record of one, yet the
  // sign-out succeeds.
  world_.context.environment.set("QUORVEL_GAME_ROOT", (world_.dir / "no-game").string());
  ASSERT_TRUE(sign_out(world_.context));
  EXPECT_FALSE(fs::exists(world_.key_file()));
  EXPECT_FALSE(fs::exists(world_.data_dir() / "progress-folder.txt"));
}

TEST_F(SignOut, AppDataFolderFailuresComeAfterTheAddonIsWritten) {
  world_.context.set_data_folder(std::nullopt);
  EXPECT_EQ(sign_out(world_.context).error(), "App data folder is unavailable");
  EXPECT_NE(take_progress_lua().find("  signedIn = false,\n"), std::string::npos);
  // A plain file stands where a parent folder is needed, so the data folder below it cannot be
  // created. This gives a different message from having no data folder at all.
  write_file(world_.dir / "blocked", "x");
  world_.context.set_data_folder(world_.dir / "blocked" / "data");
  EXPECT_EQ(sign_out(world_.context).error(), "App data folder could not be created");
  EXPECT_NE(take_progress_lua().find("  signedIn = false,\n"), std::string::npos);
}

// --- encrypt_to_site -------------------------------------------------------------------------

class EncryptToSite : public ::testing::Test {
 protected:
  // Runs the armoured text through the age tool with the test's own identity. On failure it
  // records the error and returns an empty text, so the caller goes on to its own comparison.
  std::string decrypt(const std::string& armoured) {
    auto plain = quorvel::test::age_decrypt(identity_, armoured, dir_.path());
    EXPECT_TRUE(plain) << plain.error();
    return plain.value_or("");
  }

  // Must be declared before identity_, since members are initialised in this order and the
  // identity is made inside this folder.
  TempFolder dir_;
  AgeIdentity identity_ = quorvel::test::make_age_identity(dir_.path());
};

TEST_F(EncryptToSite, TheRealAgeDecryptsWhatItGives) {
  // Has a character outside ASCII, and both kinds of line ending, to show that the text is
  // encrypted as its exact bytes with no line ending changed.
  const std::string text = "QuorvelDB = {\n  [\"name\"] = \"Zoë\",\n}\r\n";
  auto armoured = encrypt_to_site(text, identity_.recipient);
  ASSERT_TRUE(armoured) << armoured.error();
  EXPECT_TRUE(armoured->starts_with("-----BEGIN AGE ENCRYPTED FILE-----\n"));
  EXPECT_TRUE(armoured->ends_with("-----END AGE ENCRYPTED FILE-----\n"));
  EXPECT_EQ(armoured->find('\r'), std::string::npos);
  EXPECT_EQ(decrypt(*armoured), text);

  // An empty text is no error; it gives a complete armoured file that decrypts to nothing.
  auto empty = encrypt_to_site("", identity_.recipient);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(decrypt(*empty), "");
}

TEST_F(EncryptToSite, TheLimitIsFourMebibytesOfUtf8) {
  // 2,097,152 two-byte characters are 4,194,304 bytes: exactly at the limit.
  const std::string full = repeat("\xc3\xa9", 2'097'152);
  ASSERT_EQ(full.size(), quorvel::collection::kMaxSaveBytes);
  auto armoured = encrypt_to_site(full, identity_.recipient);
  ASSERT_TRUE(armoured) << armoured.error();
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of 4 MiB.
  EXPECT_TRUE(decrypt(*armoured) == full);

  EXPECT_EQ(encrypt_to_site(full + "x", identity_.recipient).error(), "Collector save exceeds 4 MiB");
  // The size is tested before the recipient is looked at.
  EXPECT_EQ(encrypt_to_site(full + "x", "not a recipient").error(), "Collector save exceeds 4 MiB");
}

TEST_F(EncryptToSite, TheRecipientIsTakenAsGiven) {
  // The recipient is not trimmed: a valid one with a blank on either side fails to decode.
  EXPECT_EQ(encrypt_to_site("x", " " + identity_.recipient + " ").error(), "bad key: invalid Bech32 encoding");
  EXPECT_EQ(encrypt_to_site("x", "").error(), "bad key: invalid Bech32 encoding");
}

// --- routing ---------------------------------------------------------------------------------

// Each command of this work answers through the dispatcher with its own reply or message.
TEST(Routing, TheSignInFeedbackAndPageCommandsAreCarriedOut) {
  ServiceWorld world;
  quorvel::test::TestContext context;
  context.environment = world.context.environment;
  // The dispatcher's context shares the world's data folder, so a key saved by sign_in_poll is
  // found by the later commands and by the world itself.
  context.set_data_folder(world.data_dir());
  auto call = [&](const std::string& command, Json args) {
    auto promise = std::make_shared<std::promise<std::expected<Json, std::string>>>();
    auto future = promise->get_future();
    dispatch_command(Call{command, std::move(args),
                          [promise](std::expected<Json, std::string> reply) { promise->set_value(std::move(reply)); }},
                     context);
    // Bounds the wait and names the command, so a command that gives no reply can be identified.
    EXPECT_EQ(future.wait_for(quorvel::test::kHangLimit), std::future_status::ready) << command;
    return future.get();
  };
  // Not signed in yet, so the answer is the text "null" inside a JSON string. Commands without a
  // result, such as sign_out below, answer with a real JSON null instead.
  EXPECT_EQ(call("whoami", Json::object()), Json("null"));
  EXPECT_EQ(call("sign_in_poll", {{"deviceSecret", "short"}}).error(), "Invalid sign-in");
  EXPECT_EQ(call("send_feedback", {{"message", "Hi"}}).error(), "Sign in before sending feedback");
  EXPECT_EQ(call("open_page", {{"page", "nowhere"}}).error(), "Unknown page");
  EXPECT_EQ(call("encrypt_to_site", {{"plaintext", "x"}, {"recipient", "age1"}}).error(), "bad key: invalid Bech32 encoding");
  EXPECT_EQ(call("sign_out", Json::object()), Json(nullptr));

  auto started = call("sign_in_start", Json::object());
  ASSERT_TRUE(started) << started.error();
  Json start = Json::parse(started->get<std::string>());
  // Stands for the user confirming the code on the site. It has to come between start and poll for
  // the poll to report "approved".
  world.service.approve(start["code"], "Ada");
  auto polled = call("sign_in_poll", {{"deviceSecret", start["device_secret"]}});
  ASSERT_TRUE(polled) << polled.error();
  EXPECT_EQ(*polled, Json(R"({"name":"Ada","status":"approved"})"));
  // The name is JSON text too, so the string holds its own quotation marks around Ada. It also
  // shows that the poll saved the sign-in.
  EXPECT_EQ(call("whoami", Json::object()), Json(R"("Ada")"));
  EXPECT_EQ(call("send_feedback", {{"message", "Hi"}, {"upload", nullptr}, {"gameBuild", "1.2"}}), Json("Thank you, sent."));
  EXPECT_EQ(call("open_page", {{"page", "account"}}), Json(nullptr));
  // The first address was opened by sign_in_start itself, with the code from its reply. The
  // refused page "nowhere" left no entry.
  EXPECT_EQ(context.opened(), (std::vector<std::string>{
                                        world.service.url() + "/account/connect/?code=" + start["code"].get<std::string>(),
                                        world.service.url() + "/account/"}));
}

}  // namespace
