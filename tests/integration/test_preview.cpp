// The what-is-new preview against the stand-in service: where the new rows start (the page's mark,
// the service's lastSeq, or every row), the exact bodies of both requests, and every answer the
// command can give.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "collection/json.hpp"
#include "collection/saved_table.hpp"
#include "service/preview.hpp"
#include "support/json_forms.hpp"
#include "support/scratch.hpp"
#include "support/service_world.hpp"
#include "support/v4_rows.hpp"

namespace {

using namespace quorvel::service;
using quorvel::collection::Json;
using quorvel::test::Answer;
using quorvel::test::Fault;
using quorvel::test::ServiceWorld;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1800000000;  // the clock of every test here
constexpr std::int64_t kT = 1790000000;
const std::string kInstall = "1734-55-0192";
const std::string kFirstBody = R"({"install":"1734-55-0192"})";

// One observation that gives exactly one NPC (1000 + seq) and one zone ("Z{seq}") when it counts.
Json npc_row(std::uint64_t seq, std::int64_t server_time = kT) {
  return {{"seq", seq},
          {"serverTime", server_time + static_cast<std::int64_t>(seq)},
          {"target", {{"guid", "Creature-0-1-0-1-" + std::to_string(1000 + seq) + "-0000ABCD"}, {"name", "Wolf"}}},
          {"zone", {{"zone", "Z" + std::to_string(seq)}}}};
}

// The Lua table of a JSON value made of objects, lists, strings and whole numbers.
std::string lua_table(const Json& value) {
  if (!value.is_structured()) return value.dump();  // strings and numbers read alike in both
  std::string text = "{";
  for (const auto& [key, member] : value.items()) {
    text += (value.is_object() ? "[\"" + key + "\"]=" : std::string()) + lua_table(member) + ",";
  }
  return text + "}";
}

// A version-4 save text around the rows' encoded forms, with an honest hash chain.
std::string v4_save(const std::vector<std::string>& encoded, const std::string& install = kInstall) {
  return quorvel::test_support::v4_save_text(encoded, install);
}

std::string save_of(const std::vector<Json>& rows) {
  std::vector<std::string> encoded;
  for (const Json& row : rows) encoded.push_back(quorvel::test_support::encode_v4_row(row.dump()));
  return v4_save(encoded);
}

// Rows with seq 1 to 30: a version-4 save with its install, or (versions 1 to 3 may have none) a
// version-3 save of the same rows without one.
std::string thirty_rows(bool install = true) {
  std::vector<Json> rows;
  for (std::uint64_t seq = 1; seq <= 30; ++seq) rows.push_back(npc_row(seq));
  if (install) return save_of(rows);
  Json legacy = {{"version", 3u}, {"build", "1.15.7.60000"}, {"interface", 16001u}, {"snaps", rows}};
  return "QuorvelDB = " + lua_table(legacy);
}

// The counting body for the rows of thirty_rows() above `after`.
std::string counting_body(std::uint64_t after, const std::string& install = kInstall) {
  Json npcs = Json::array();
  std::set<std::string> zones;
  for (std::uint64_t seq = after + 1; seq <= 30; ++seq) {
    npcs.push_back(1000 + seq);
    zones.insert("Z" + std::to_string(seq));
  }
  return Json{{"bosses", Json::array()}, {"install", install},           {"npcs", npcs},
              {"objects", Json::array()}, {"quests", Json::array()}, {"zones", zones}}
      .dump();
}

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.sign_in();
    world_.context.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  }

  std::expected<std::string, std::string> run(const std::string& text, std::optional<std::int64_t> since_seq) {
    return preview(world_.context, text, since_seq);
  }

  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& request : world_.service.requests_to(kPreviewEndpoint)) out.push_back(request.body);
    return out;
  }

  ServiceWorld world_;
};

TEST_F(Preview, RequestsCarryTheKeyAndCompactJson) {
  auto result = run(thirty_rows(), std::nullopt);
  ASSERT_TRUE(result) << result.error();
  auto seen = world_.service.requests_to(kPreviewEndpoint);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("authorization"), "Bearer " + world_.upload_key);
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("user-agent"), "QuorvelUploader/0.16.0");
    EXPECT_TRUE(request.query.empty());
  }
  EXPECT_EQ(seen[0].body, kFirstBody);
  EXPECT_EQ(seen[1].body, counting_body(0));
}

TEST_F(Preview, TheCountingBodyToTheByte) {
  auto result = run(thirty_rows(), 28);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(bodies(), std::vector<std::string>{
                          R"({"bosses":[],"install":"1734-55-0192","npcs":[1029,1030],"objects":[],"quests":[],)"
                          R"("zones":["Z29","Z30"]})"});
  // The stand-in counts the lists it was sent; the reply comes back compact, keys sorted, with since.
  EXPECT_EQ(*result, R"({"forYou":{"bosses":0,"npcs":2,"objects":0,"quests":0,"zones":2},"since":28,)"
                     R"("toQuorvel":{"bosses":0,"npcs":2,"objects":0,"quests":0,"zones":2}})");
}

struct SinceCase {
  const char* name;
  std::optional<std::int64_t> since_seq;
  bool install = true;
  std::optional<std::string> first_reply;  // the first request's reply body; nullopt: no first request
  std::uint64_t counted_after = 0;         // the rows above it are counted
  Json since;
};

void PrintTo(const SinceCase& c, std::ostream* os) { *os << c.name; }

class PreviewSince : public Preview, public ::testing::WithParamInterface<SinceCase> {};

TEST_P(PreviewSince, CountsFromTheRightRow) {
  const SinceCase& c = GetParam();
  if (c.first_reply) world_.service.script(std::string(kPreviewEndpoint), Answer::text(200, *c.first_reply));
  auto result = run(thirty_rows(c.install), c.since_seq);
  ASSERT_TRUE(result) << result.error();

  std::vector<std::string> expected;
  if (c.first_reply) expected.push_back(kFirstBody);
  expected.push_back(counting_body(c.counted_after, c.install ? kInstall : ""));
  EXPECT_EQ(bodies(), expected);
  EXPECT_EQ(Json::parse(*result)["since"], c.since);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PreviewSince,
    ::testing::Values(
        // The page's mark: no first request.
        SinceCase{"mark_below_newest", 12, true, std::nullopt, 12, 12},
        SinceCase{"mark_at_newest", 30, true, std::nullopt, 30, 30},
        SinceCase{"mark_above_newest", 31, true, std::nullopt, 0, nullptr},
        SinceCase{"mark_zero", 0, true, std::nullopt, 0, 0},
        SinceCase{"mark_without_install", 12, false, std::nullopt, 12, 12},
        // No mark: the service says where its rows end.
        SinceCase{"negative_mark_asks", -1, true, R"({"lastSeq":20})", 20, 20},
        SinceCase{"last_seq_below_newest", std::nullopt, true, R"({"lastSeq":3})", 3, 3},
        SinceCase{"last_seq_at_newest", std::nullopt, true, R"({"lastSeq":30})", 30, 30},
        SinceCase{"last_seq_above_newest", std::nullopt, true, R"({"lastSeq":31})", 0, nullptr},
        SinceCase{"last_seq_null", std::nullopt, true, R"({"lastSeq":null})", 0, nullptr},
        SinceCase{"last_seq_float", std::nullopt, true, R"({"lastSeq":3.0})", 0, nullptr},
        SinceCase{"last_seq_text", std::nullopt, true, R"({"lastSeq":"3"})", 0, nullptr},
        SinceCase{"last_seq_negative", std::nullopt, true, R"({"lastSeq":-3})", 0, nullptr},
        SinceCase{"last_seq_absent", std::nullopt, true, R"({})", 0, nullptr},
        SinceCase{"first_reply_a_list", std::nullopt, true, R"([3])", 0, nullptr},
        SinceCase{"first_reply_null", std::nullopt, true, R"(null)", 0, nullptr},
        // No mark and no install: nothing to ask, every row counts.
        SinceCase{"no_install", std::nullopt, false, std::nullopt, 0, nullptr}));

TEST_F(Preview, TheServiceLastSeqForThisInstall) {
  world_.service.set_last_seq(kInstall, 25);
  auto result = run(thirty_rows(), std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(bodies(), (std::vector<std::string>{kFirstBody, counting_body(25)}));
  EXPECT_EQ(Json::parse(*result)["since"], 25);
}

TEST_F(Preview, LegacyRowsWithoutSeqHaveNewestRowZero) {
  const std::string text =
      "QuorvelDB = {[\"version\"]=3,[\"build\"]=\"1.15.7.60000\",[\"interface\"]=16001,[\"snaps\"]={"
      "{[\"serverTime\"]=1790000001,[\"target\"]={[\"guid\"]=\"Creature-0-1-0-1-500-0000ABCD\",[\"name\"]=\"Old\"}}}}";
  const std::string none = R"({"bosses":[],"install":"","npcs":[],"objects":[],"quests":[],"zones":[]})";
  const std::string all = R"({"bosses":[],"install":"","npcs":[500],"objects":[],"quests":[],"zones":[]})";
  auto at_zero = run(text, 0);
  ASSERT_TRUE(at_zero) << at_zero.error();
  EXPECT_EQ(Json::parse(*at_zero)["since"], 0);
  auto at_one = run(text, 1);
  ASSERT_TRUE(at_one) << at_one.error();
  EXPECT_EQ(Json::parse(*at_one)["since"], nullptr);
  EXPECT_EQ(bodies(), (std::vector<std::string>{none, all}));
}

TEST_F(Preview, BothSealsSeeOneClockReading) {
  // Row 2 lies in the future at the first reading of the clock but not at any later one: a second
  // reading would let the key collection count it.
  int readings = 0;
  world_.context.clock = [&readings] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(kNow + (readings++ == 0 ? 0 : 100000)));
  };
  auto result = run(save_of({npc_row(1), npc_row(2, kNow + 5000)}), 0);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(readings, 1);
  EXPECT_EQ(bodies(), std::vector<std::string>{
                          R"({"bosses":[],"install":"1734-55-0192","npcs":[1001],"objects":[],"quests":[],"zones":["Z1"]})"});
}

TEST_F(Preview, NotSignedInSendsNothingEvenForABrokenSave) {
  ServiceWorld signed_out;
  EXPECT_EQ(preview(signed_out.context, "not a save", std::nullopt), "null");
  quorvel::test::write_file(signed_out.key_file(), std::string(64, 'a') + "\xff");
  EXPECT_EQ(preview(signed_out.context, thirty_rows(), 3).error(),
            "The saved sign-in could not be read");
  EXPECT_TRUE(signed_out.service.requests().empty());
}

TEST_F(Preview, RefusedKeyOnEitherRequestIsNull) {
  world_.service.script(std::string(kPreviewEndpoint), Answer::json(401, {{"error", "unauthorized"}}));
  EXPECT_EQ(run(thirty_rows(), std::nullopt), "null");
  EXPECT_EQ(bodies(), std::vector<std::string>{kFirstBody});  // no second request

  world_.service.revoke(world_.upload_key);
  EXPECT_EQ(run(thirty_rows(), 3), "null");
  EXPECT_EQ(bodies().size(), 2u);
  // The saved sign-in stays.
  EXPECT_EQ(quorvel::test::read_file(world_.key_file()), world_.upload_key);
}

TEST_F(Preview, TheLibraryMessagesPassThrough) {
  for (const std::string& text : {std::string("QuorvelDB = {"), std::string("QuorvelDB = {[\"version\"]=9}"),
                                  v4_save({}, "")}) {
    auto saved = quorvel::collection::parse_saved_table(text);
    const std::string message = saved ? quorvel::collection::validate_saved_table(*saved).error() : saved.error();
    EXPECT_EQ(run(text, std::nullopt).error(), message);
  }
  EXPECT_TRUE(world_.service.requests().empty());

  // A broken third row fails the seal, after the first request has gone.
  std::vector<std::string> encoded;
  for (std::uint64_t seq = 1; seq <= 4; ++seq) encoded.push_back(quorvel::test_support::encode_v4_row(npc_row(seq).dump()));
  encoded[2] = "AAAA";
  auto broken = run(v4_save(encoded), std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("Row 3: ", 0), 0u) << broken.error();
  EXPECT_EQ(bodies(), std::vector<std::string>{kFirstBody});
}

TEST_F(Preview, SettingsThatFailPassTheirMessages) {
  auto& environment = world_.context.environment;
  environment.set("QUORVEL_API_URL", "http://api.example");
  EXPECT_EQ(run(thirty_rows(), 3).error(), "QUORVEL_API_URL must be an https URL");
  environment.set("QUORVEL_API_URL", world_.service.url());
  world_.context.http.network_starts = false;
  EXPECT_EQ(run(thirty_rows(), 3).error(), "Network client could not start");
  EXPECT_EQ(run(thirty_rows(), std::nullopt).error(), "Network client could not start");
  world_.context.http.network_starts = true;
  EXPECT_TRUE(world_.service.requests().empty());

  environment.set("QUORVEL_API_URL", world_.service.dropping_url());
  EXPECT_EQ(run(thirty_rows(), 3).error(), "Quorvel could not be reached");
}

struct AnswerCase {
  const char* name;
  Answer answer;
  std::string message;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class PreviewAnswers : public Preview, public ::testing::WithParamInterface<std::tuple<bool, AnswerCase>> {};

// Each failing answer, to the first request and to the second.
TEST_P(PreviewAnswers, GiveTheirMessage) {
  const auto& [first, c] = GetParam();
  world_.context.http.base_time_limit = 700ms;
  if (!first) world_.service.script(std::string(kPreviewEndpoint), Answer::usual());
  world_.service.script(std::string(kPreviewEndpoint), c.answer);
  auto result = run(thirty_rows(), std::nullopt);
  ASSERT_FALSE(result) << *result;
  EXPECT_EQ(result.error(), c.message);
  EXPECT_EQ(bodies().size(), first ? 1u : 2u);
}

std::string checked(int status) { return "What is new could not be checked (HTTP " + std::to_string(status) + ")"; }

INSTANTIATE_TEST_SUITE_P(
    Table, PreviewAnswers,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(
            AnswerCase{"server_error", Answer::json(500, {{"lastSeq", 3}}), checked(500)},
            AnswerCase{"created", Answer::json(201, {}), checked(201)},
            AnswerCase{"redirect", Answer::redirect(302, "/v1/my/preview"), checked(302)},
            AnswerCase{"too_many", Answer::json(429, {{"error", "busy"}}), checked(429)},
            AnswerCase{"oversized", Answer::text(200, "{\"pad\":\"" + std::string(8200, 'x') + "\"}"),
                       "The reply exceeds 8 KiB"},
            AnswerCase{"interrupted", Answer::fail(Fault::drop_in_body), "The reply was interrupted"},
            AnswerCase{"not_json", Answer::text(200, "lastSeq=3"), "The reply is invalid"},
            AnswerCase{"no_headers", Answer::fail(Fault::stall_before_headers), "Quorvel could not be reached"})),
    [](const auto& param_info) {
      return std::string(std::get<0>(param_info.param) ? "first_" : "second_") + std::get<1>(param_info.param).name;
    });

TEST_F(Preview, SecondRepliesThatCannotTakeSince) {
  struct Case {
    std::string reply;
    std::string outcome;  // the result, or the message
  };
  const std::vector<Case> cases = {
      {"null", R"({"since":3})"},
      {R"({"z":1,"a":{"y":2,"b":3},"since":"old"})", R"({"a":{"b":3,"y":2},"since":3,"z":1})"},
      {"[1,2]", "The reply is invalid"},
      {"7", "The reply is invalid"},
      {R"("text")", "The reply is invalid"},
      {"true", "The reply is invalid"},
  };
  for (const Case& c : cases) {
    world_.service.script(std::string(kPreviewEndpoint), Answer::text(200, c.reply));
    auto result = run(thirty_rows(), 3);
    EXPECT_EQ(result ? *result : result.error(), c.outcome) << c.reply;
  }
}

}  // namespace
