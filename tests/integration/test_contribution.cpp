// The contribution totals against the stand-in service: the query, the reply handed back compact
// with sorted keys, the progress addon following the rank (or signed out on 401), and every message.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "game/progress_addon.hpp"
#include "service/contribution.hpp"
#include "service/preview.hpp"
#include "support/hang_limit.hpp"
#include "support/scratch.hpp"
#include "support/service_world.hpp"
#include "support/test_context.hpp"

namespace {

using namespace quorvel::service;
using quorvel::collection::Json;
using quorvel::test::Answer;
using quorvel::test::Fault;
using quorvel::test::read_file;
using quorvel::test::ServiceWorld;
using quorvel::test::write_file;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace game = quorvel::game;

// The clock is held still because the Lua text is compared in full with what the game functions
// give for this same moment. With a running clock the two sides could be built for different
// seconds.
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1800000000)};
// Sixty-four lower-case hex digits, the form in which a digest goes out in the query. The query
// test makes its unfit values from this one by cutting or adding a character or two.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// A reply as the service sends it: keys out of order, white space between tokens.
const std::string kReply =
    "{ \"uploads\": {\"" + kDigest + "\": {\"review_state\": \"accepted\"}},\n"
    "  \"totals\": {\"uploads\": 12, \"npcs\": 340},\n"
    "  \"rank\": {\"season\": null, \"lifetime\": {\"standing\": {\"rank\": 3, \"points\": 1200,"
    " \"percent\": 40, \"next_points\": 2000, \"name\": \"Scout\"}}} }";
// What kReply becomes after a parse and a dump: keys sorted at each level, white space gone, the
// null season kept. It is spelled out by hand so that the expectation does not come from the same
// serializer as the result.
const std::string kCompact =
    R"({"rank":{"lifetime":{"standing":{"name":"Scout","next_points":2000,"percent":40,"points":1200,"rank":3}},)"
    R"("season":null},"totals":{"npcs":340,"uploads":12},"uploads":{")" + kDigest +
    R"(":{"review_state":"accepted"}}})";

// Gives the tests a signed-in world, a fixed clock and a game folder that already holds the
// collector addon. The cases about a missing collector remove the Interface folder again before
// they run the command.
class Contribution : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.sign_in();
    world_.context.clock = [] { return kNow; };
    root_ = world_.dir / "game" / "_forever_";
    // The progress addon is written beside this collector, and its own .toc takes over the
    // Interface number 11507 from here. Without this file the command still answers, but writes no
    // addon.
    write_file(root_ / "Interface" / "AddOns" / "QuorvelCollector" / "QuorvelCollector.toc",
               "## Interface: 11507\n## Title: Quorvel Collector\n");
    world_.context.environment.set("QUORVEL_GAME_ROOT", root_.string());
  }

  // The success value is JSON text, so the string "null" means that there are no totals to show;
  // that is a success and not an error.
  std::expected<std::string, std::string> run(std::optional<std::string> upload = std::nullopt) {
    return contribution(world_.context, std::move(upload));
  }

  fs::path progress() const { return root_ / "Interface" / "AddOns" / "QuorvelProgress"; }
  fs::path lua() const { return progress() / "QuorvelProgress.lua"; }
  // Holds the path of the progress folder once the addon was written. The tests look for it to
  // tell a finished write from one that did not happen.
  fs::path record() const { return world_.data_dir() / "progress-folder.txt"; }

  ServiceWorld world_;
  fs::path root_;
};

TEST_F(Contribution, ReturnsTheReplyCompactAndWritesTheRankIntoTheProgressAddon) {
  world_.service.script(std::string(kContributionEndpoint), Answer::text(200, kReply));
  auto result = run(kDigest);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, kCompact);

  auto seen = world_.service.requests_to(kContributionEndpoint);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + world_.upload_key);
  // The whole map is compared, so a further query parameter would fail the test as well as a wrong
  // digest.
  EXPECT_EQ(seen[0].query, (std::map<std::string, std::string>{{"upload", kDigest}}));
  EXPECT_EQ(seen[0].body, "");

  // The progress addon holds the lifetime standing, written at the command's clock.
  const std::string text = read_file(lua());
  // Both sides use progress_lua, so this line proves that the right reply and clock went in, not
  // that the format is right. The literal lines searched for below pin the format itself.
  EXPECT_EQ(text, *game::progress_lua(Json::parse(kReply), kNow));
  EXPECT_NE(text.find("  signedIn = true,\n"), std::string::npos);
  EXPECT_NE(text.find("  lifetime = { points = 1200, percent = 40, rank = 3, nextPoints = 2000 },\n"), std::string::npos);
  EXPECT_EQ(read_file(progress() / "QuorvelProgress.toc"), game::progress_toc("11507"));
  EXPECT_EQ(read_file(record()), progress().string());
}

TEST_F(Contribution, TheStandInsOwnReplyAfterAnUpload) {
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  const Json reply = Json::parse(*result);
  EXPECT_EQ(reply["totals"]["uploads"], 0);
  // Parsing the text and dumping it again changes nothing, which shows that the result was already
  // compact and sorted.
  EXPECT_EQ(*result, reply.dump());
  EXPECT_NE(read_file(lua()).find("  lifetime = { points = 0, percent = 0, rank = 0, nextPoints = 100 },\n"),
            std::string::npos);
}

// The value is either 64 hex digits in lower case or the word "none"; an unfit digest is replaced
// and does not fail the command.
TEST_F(Contribution, TheUploadQueryValue) {
  struct Case {
    std::optional<std::string> upload;
    std::string sent;
  };
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::string mixed = "0123456789AbCdEf0123456789abcdef0123456789ABCDEF0123456789aBcDeF";
  // Upper and mixed case are lowered. The rest break one rule at a time: 63 and 65 digits miss the
  // length, while "g", "0x" and a leading blank keep the length at 64 but bring in a character
  // that is not a hex digit.
  const std::vector<Case> cases = {
      {kDigest, kDigest},
      {upper, kDigest},
      {mixed, kDigest},
      {std::nullopt, "none"},
      {"", "none"},
      {kDigest.substr(1), "none"},
      {kDigest + "0", "none"},
      {kDigest.substr(1) + "g", "none"},
      {kDigest.substr(2) + "0x", "none"},
      {" " + kDigest.substr(1), "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contribution_query_value(c.upload), c.sent) << c.upload.value_or("(absent)");
    ASSERT_TRUE(run(c.upload));
    // Requests pile up over the loop, so the last one belongs to this case. The line above tested
    // the helper alone; this one tests that the command sends what the helper gives.
    EXPECT_EQ(world_.service.requests_to(kContributionEndpoint).back().query.at("upload"), c.sent);
  }
}

TEST_F(Contribution, WithoutASignInNothingIsAskedOrWritten) {
  // A second world that was not signed in, pointed at the fixture's game folder so that a stray
  // write would show up under progress().
  ServiceWorld signed_out;
  signed_out.context.environment.set("QUORVEL_GAME_ROOT", root_.string());
  EXPECT_EQ(contribution(signed_out.context, kDigest), "null");
  // A key of the right length followed by a byte that cannot occur in UTF-8. It is reported as an
  // error, whereas a missing key file gave "null" above.
  write_file(signed_out.key_file(), std::string(64, 'a') + "\xff");
  EXPECT_EQ(contribution(signed_out.context, kDigest).error(), "The saved sign-in could not be read");
  EXPECT_TRUE(signed_out.service.requests().empty());
  EXPECT_FALSE(fs::exists(progress()));
}

TEST_F(Contribution, RefusedKeyWritesTheSignedOutAddonAndKeepsTheKey) {
  world_.service.revoke(world_.upload_key);
  EXPECT_EQ(run(kDigest), "null");
  EXPECT_EQ(read_file(lua()), game::signed_out_progress_lua(kNow));
  EXPECT_EQ(read_file(record()), progress().string());
  // A refusal does not delete the saved key; this command leaves the file as it was.
  EXPECT_EQ(read_file(world_.key_file()), world_.upload_key);

  // Without a collector to write beside, 401 is still null.
  fs::remove_all(root_ / "Interface");
  EXPECT_EQ(run(kDigest), "null");
}

TEST_F(Contribution, ARankThatCannotBeShownLeavesTheAddonAlone) {
  write_file(lua(), "earlier");
  Json reply = Json::parse(kReply);
  // Rank 15 makes the standing unfit for the addon, so the old file stays byte for byte. The
  // caller still gets the reply with the 15 in it, because the check guards the addon and not the
  // answer.
  reply["rank"]["lifetime"]["standing"]["rank"] = 15;
  world_.service.script(std::string(kContributionEndpoint), Answer::json(200, reply));
  EXPECT_EQ(run(), reply.dump());
  EXPECT_EQ(read_file(lua()), "earlier");
  EXPECT_FALSE(fs::exists(record()));

  // A reply that is not even an object passes through too.
  world_.service.script(std::string(kContributionEndpoint), Answer::text(200, "[ 1, 2 ]"));
  EXPECT_EQ(run(), "[1,2]");
  EXPECT_EQ(read_file(lua()), "earlier");
}

TEST_F(Contribution, AnAddonThatCannotBeWrittenDoesNotFailTheCommand) {
  // Without the collector there is no place to write the addon. The totals were fetched all the
  // same, so the command succeeds with the full reply.
  fs::remove_all(root_ / "Interface");
  world_.service.script(std::string(kContributionEndpoint), Answer::text(200, kReply));
  EXPECT_EQ(run(), kCompact);
  EXPECT_FALSE(fs::exists(progress()));
  EXPECT_FALSE(fs::exists(record()));
}

struct StatusCase {
  const char* name;
  Answer answer;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its output;
// without it the struct would be shown as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ContributionStatus : public Contribution, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ContributionStatus, GivesItsMessageAndWritesNothing) {
  const StatusCase& c = GetParam();
  // Shortens the wait for the case that stalls before its headers, which ends only when the time
  // limit runs out.
  world_.context.http.base_time_limit = 700ms;
  world_.service.script(std::string(kContributionEndpoint), c.answer);
  EXPECT_EQ(run(kDigest).error(), c.message);
  // One request shows that a failure is not tried again behind the caller's back.
  EXPECT_EQ(world_.service.requests_to(kContributionEndpoint).size(), 1u);
  EXPECT_FALSE(fs::exists(progress()));
  EXPECT_FALSE(fs::exists(record()));
}

std::string totals(int status) { return "Your totals could not be loaded (HTTP " + std::to_string(status) + ")"; }

// The 500 and 201 cases carry a perfectly good body, so the status alone decides. In the oversized
// case the frame around the padding takes 10 bytes, and 8183 + 10 = 8193 is one byte over 8 KiB.
INSTANTIATE_TEST_SUITE_P(
    Table, ContributionStatus,
    ::testing::Values(
        StatusCase{"server_error", Answer::text(500, kReply), totals(500)},
        StatusCase{"created", Answer::text(201, kReply), totals(201)},
        StatusCase{"forbidden", Answer::json(403, {{"error", "no"}}), totals(403)},
        StatusCase{"redirect", Answer::redirect(302, "/v1/my/contribution"), totals(302)},
        StatusCase{"oversized", Answer::text(200, "{\"pad\":\"" + std::string(8183, 'x') + "\"}"),
                   "The reply exceeds 8 KiB"},
        StatusCase{"interrupted", Answer::fail(Fault::drop_in_body), "The reply was interrupted"},
        StatusCase{"not_json", Answer::text(200, "rank=3"), "The reply is invalid"},
        StatusCase{"no_headers", Answer::fail(Fault::stall_before_headers), "Quorvel could not be reached"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Contribution, AReplyOfExactly8KiBIsRead) {
  // 8182 characters and 10 bytes of frame make 8192. The body is already compact, so it must come
  // back unchanged.
  const std::string body = "{\"pad\":\"" + std::string(8182, 'x') + "\"}";
  ASSERT_EQ(body.size(), 8192u);
  world_.service.script(std::string(kContributionEndpoint), Answer::text(200, body));
  EXPECT_EQ(run(), body);
}

TEST_F(Contribution, SettingsThatFailPassTheirMessages) {
  auto& environment = world_.context.environment;
  environment.set("QUORVEL_API_URL", "http://api.example");
  EXPECT_EQ(run().error(), "QUORVEL_API_URL must be an https URL");
  environment.set("QUORVEL_API_URL", world_.service.url());
  world_.context.http.network_starts = false;
  EXPECT_EQ(run().error(), "Network client could not start");
  // Has to be switched back on before the last case, which needs a working client to reach the
  // dropping address.
  world_.context.http.network_starts = true;
  // Checked at this point because both failures so far must come before a request is made.
  EXPECT_TRUE(world_.service.requests().empty());
  environment.set("QUORVEL_API_URL", world_.service.dropping_url());
  EXPECT_EQ(run().error(), "Quorvel could not be reached");
  EXPECT_FALSE(fs::exists(progress()));
}

// Both commands through the program's command table, as the page calls them: each answers with JSON
// text that the page parses again.
TEST_F(Contribution, BothCommandsAreRouted) {
  // The world's settings in the app layer's context, which the command table takes.
  quorvel::test::TestContext context;
  // The saved key lies in this folder, so sharing it makes the new context signed in as well.
  context.set_data_folder(world_.data_dir());
  context.environment = world_.context.environment;
  context.clock = world_.context.clock;
  auto call = [&](std::string command, Json payload) {
    // The promise is shared with the callback, so it stays alive for as long as the callback does,
    // even after this lambda has returned.
    auto reply = std::make_shared<std::promise<std::expected<Json, std::string>>>();
    auto future = reply->get_future();
    quorvel::app::dispatch_command(
        quorvel::app::Call{std::move(command), std::move(payload),
                           [reply](std::expected<Json, std::string> result) { reply->set_value(std::move(result)); }},
        context);
    EXPECT_EQ(future.wait_for(quorvel::test::kHangLimit), std::future_status::ready);
    return future.get();
  };
  auto totals_reply = call("contribution", {{"upload", kDigest}});
  ASSERT_TRUE(totals_reply) << totals_reply.error();
  // The payload is a JSON string that itself contains JSON text, hence the second parse on the
  // next line.
  ASSERT_TRUE(totals_reply->is_string());
  EXPECT_TRUE(Json::parse(totals_reply->get<std::string>()).contains("rank"));

  auto news = call("preview", {{"text", "QuorvelDB = {[\"version\"]=3,[\"build\"]=\"1.15.7.60000\",[\"interface\"]=16001,[\"snaps\"]={}}"}, {"sinceSeq", nullptr}});
  ASSERT_TRUE(news) << news.error();
  ASSERT_TRUE(news->is_string());
  EXPECT_EQ(Json::parse(news->get<std::string>())["since"], nullptr);

  world_.service.revoke(world_.upload_key);
  // A refused key comes through the table as the string "null", not as a JSON null. The empty
  // payload also shows that the upload may be left out.
  EXPECT_EQ(call("contribution", Json::object()), Json("null"));
}

}  // namespace
