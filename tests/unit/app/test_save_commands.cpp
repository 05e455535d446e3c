// The save check report, the game data status commands and the report log, each called through
// the dispatcher on temporary game folders and app data folders.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/report_log.hpp"
#include "app/save_check.hpp"
#include "app/status_commands.hpp"
#include "collection/saved_table.hpp"
#include "collection/seal.hpp"
#include "collection/wdb.hpp"
#include "game/caches.hpp"
#include "game/game_running.hpp"
#include "game/game_folder.hpp"
#include "net/digest.hpp"
#include "support/faulty_files.hpp"
#include "support/json_forms.hpp"
#include "support/scratch.hpp"
#include "support/save_commands_fixture.hpp"
#include "support/test_context.hpp"
#include "support/v4_rows.hpp"
#include "support/wdb_writer.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using test::record_cache;
using test::ReportLog;
using test::SaveCommands;
using test::TempFolder;

constexpr const char* kChooseFolder =
    "Choose your game folder: the folder that holds WTF and Interface (for example _forever_)";

// ---- Save check report ----------------------------------------------------------------------

// A version-4 save text around the given observations, with an honest hash chain.
std::string v4_save(const std::vector<Json>& rows, const std::string& sim = "") {
  // Each observation is encoded on its own from its JSON text, so a test can spoil one row and
  // still get a chain that fits it. The sim text is handed on as it is; callers write it as a
  // whole table member with its closing comma.
  std::vector<std::string> encoded;
  for (const Json& row : rows) encoded.push_back(test_support::encode_v4_row(row.dump()));
  return test_support::v4_save_text(encoded, "1734-55-0192", sim);
}

// The four rows make the report's figures differ from each other. The sequences run 1, 7, 4, 5, so
// the highest is not on the last row; three rows have a target and one of these a position; the
// latest time is on the third row, the one without a target.
std::vector<Json> fixture_rows() {
  const Json pos = {{"uiX", 0.5}, {"uiY", 0.25}};
  return {
      {{"seq", 1u}, {"serverTime", 1790000000}, {"time", "2026-09-12 20:14"},
       {"target", {{"name", "Kobold"}, {"pos", pos}}}},
      {{"seq", 7u}, {"serverTime", 1790000007}, {"time", "2026-09-12 20:15"}, {"target", {{"name", "Wolf"}}}},
      {{"seq", 4u}, {"serverTime", 1790000004}, {"time", "2026-09-12 20:15:30"}},
      {{"seq", 5u}, {"serverTime", 1790000005}, {"time", "2026-09-12 20:09"}, {"target", {{"name", "Thug"}}}},
  };
}

// The counts are worked out by hand from fixture_rows, while the flags and the hold are compared
// with a separate run of the seal on the same text.
TEST_F(SaveCommands, SaveCheckReportOfASmallSaveMemberByMember) {
  const std::string text = v4_save(fixture_rows(), "[\"sim\"]={[\"share\"]=-3},\n");
  auto reply = call("parse_saved_variables", {{"text", text}, {"sinceSeq", 4}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  ASSERT_TRUE(reply->is_string());
  const std::string pretty = reply->get<std::string>();
  const Json report = Json::parse(pretty);

  // The seal's own verdicts, copied.
  auto saved = collection::parse_saved_table(text);
  ASSERT_TRUE(saved.has_value());
  // The time is in seconds and lies after the server times of the rows, 1790000000 to 1790000007.
  auto sealed = collection::seal_v4_rows(*saved, 1800000000);
  ASSERT_TRUE(sealed.has_value());
  // Reading an absent member of a Json that is not const gives null, so without these two type
  // checks a null on both sides would pass as equal further down.
  ASSERT_TRUE(sealed->summary["flags"].is_object());
  ASSERT_TRUE(sealed->summary["hold"].is_boolean());

  // One line below for each of the 17 members. The size makes a new member of the report fail here
  // until it gets a line of its own.
  EXPECT_EQ(report.size(), 17u);
  EXPECT_EQ(report["build"], "1.15.7.60000");
  EXPECT_EQ(report["combat_log_since"], -3);
  EXPECT_EQ(report["flags"], sealed->summary["flags"]);
  EXPECT_EQ(report["hash_chain_verified"], true);
  EXPECT_EQ(report["held_for_review"], sealed->summary["hold"]);
  EXPECT_EQ(report["interface"], 16001);
  EXPECT_EQ(report["latest_time"], "2026-09-12 20:15:30");  // a longer text with an equal start ranks higher
  EXPECT_EQ(report["legacy_rows"], 0);
  EXPECT_EQ(report["max_seq"], 7);
  EXPECT_EQ(report["new_rows"], 2);     // seq 7 and 5
  EXPECT_EQ(report["new_targets"], 2);  // both have a target
  EXPECT_EQ(report["position_tables"], 1);
  EXPECT_EQ(report["rows"], 4);
  EXPECT_EQ(report["targets"], 3);
  EXPECT_EQ(report["trusted"], false);
  EXPECT_EQ(report["valid"], true);
  EXPECT_EQ(report["version"], 4);
  // Pretty-printed with two spaces, members in key order, no final line feed.
  EXPECT_EQ(pretty, report.dump(2));
  // With position 0, rfind can match only at the very start, so this is a prefix test. It pins the
  // real text, where the line above only compares the report with its own parsed form.
  EXPECT_EQ(pretty.rfind("{\n  \"build\": \"1.15.7.60000\",\n  \"combat_log_since\": -3,\n", 0), 0u) << pretty;
  EXPECT_NE(pretty.back(), '\n');
}

TEST_F(SaveCommands, NewRowsFollowSinceSeq) {
  const std::string text = v4_save(fixture_rows());
  struct Case {
    Json since;
    Json new_rows;
    Json new_targets;
  };
  // The sequences are 1, 7, 4 and 5, and only rows strictly above the limit are new: 5 leaves just
  // seq 7, and 7 leaves none. A limit above the highest sequence, such as 8, gives null instead of
  // 0, the same answer as no limit at all.
  const Case cases[] = {
      {nullptr, nullptr, nullptr}, {Json(), nullptr, nullptr}, {-5, 4, 3}, {0, 4, 3},
      {5, 1, 1},                   {7, 0, 0},                  {8, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Json payload = {{"text", text}};
    // A null limit is left out of the payload, so the first two cases both test a call without
    // sinceSeq.
    if (!c.since.is_null()) payload["sinceSeq"] = c.since;
    const Json report = json_text("parse_saved_variables", payload);
    EXPECT_EQ(report["new_rows"], c.new_rows) << c.since;
    EXPECT_EQ(report["new_targets"], c.new_targets) << c.since;
    EXPECT_EQ(report["combat_log_since"], nullptr);
  }
}

// Because the highest sequence of an empty save is 0 and not null, a limit of 0 is not above it,
// and new_rows is 0 where a larger limit would give null.
TEST_F(SaveCommands, ASaveWithoutRowsStartsMaxSeqAtZero) {
  const Json report = json_text("parse_saved_variables", {{"text", v4_save({})}, {"sinceSeq", 0}});
  EXPECT_EQ(report["max_seq"], 0);
  EXPECT_EQ(report["new_rows"], 0);
  EXPECT_EQ(report["latest_time"], nullptr);
  EXPECT_EQ(report["rows"], 0);
}

// A version 3 save keeps its rows as plain tables under snaps, with no chain to verify. Only seq 9
// is above the limit of 3, and it has no target. The latest time is the greatest text, "b",
// although it stands on the row with the lower sequence.
TEST_F(SaveCommands, ALegacySaveHasNoVerifiedChain) {
  const std::string text =
      "QuorvelDB = {[\"version\"]=3,[\"build\"]=\"1.15.7.61582\",[\"interface\"]=16001,"
      "[\"snaps\"]={{[\"seq\"]=2,[\"time\"]=\"b\"},{[\"seq\"]=9,[\"time\"]=\"a\"}}}";
  auto saved = collection::parse_saved_table(text);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  auto sealed = collection::seal_v4_rows(*saved, 1800000000);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();

  const Json report = json_text("parse_saved_variables", {{"text", text}, {"sinceSeq", 3}});
  EXPECT_EQ(report["version"], 3);
  EXPECT_EQ(report["hash_chain_verified"], false);
  EXPECT_EQ(report["legacy_rows"], sealed->summary["legacy_rows"]);
  EXPECT_EQ(report["held_for_review"], sealed->summary["hold"]);
  EXPECT_EQ(report["rows"], sealed->rows.size());
  EXPECT_EQ(report["max_seq"], 9);
  EXPECT_EQ(report["new_rows"], 1);
  EXPECT_EQ(report["new_targets"], 0);
  EXPECT_EQ(report["latest_time"], "b");
}

// Only an integer that fits 64 signed bits is passed on. A fraction, a number in quotes, a missing
// share and 9223372036854775808, which is one more than the largest such integer, all give null,
// and none of them makes the whole check fail.
TEST_F(SaveCommands, CombatLogStartIsAnIntegerOrNull) {
  const std::pair<std::string, Json> cases[] = {
      {"[\"sim\"]={[\"share\"]=0},", 0},
      {"[\"sim\"]={[\"share\"]=1790000000},", 1790000000},
      {"[\"sim\"]={[\"share\"]=1.5},", nullptr},
      {"[\"sim\"]={[\"share\"]=\"12\"},", nullptr},
      {"[\"sim\"]={[\"share\"]=9223372036854775808},", nullptr},
      {"[\"sim\"]={},", nullptr},
  };
  for (const auto& [sim, expected] : cases) {
    auto reply = call("parse_saved_variables", {{"text", v4_save(fixture_rows(), sim)}});
    ASSERT_TRUE(reply.has_value()) << sim << ": " << reply.error();
    EXPECT_EQ(Json::parse(reply->get<std::string>())["combat_log_since"], expected) << sim;
  }
}

TEST_F(SaveCommands, LibraryFailuresPassThroughUnchanged) {
  EXPECT_EQ(error_of("parse_saved_variables", {{"text", "x = {}"}}), "Expected QuorvelDB assignment");
  // 4194305 is 4 * 1024 * 1024 + 1, one byte over the limit. The text holds no assignment either,
  // so the message also shows that the size is looked at first.
  EXPECT_EQ(error_of("parse_saved_variables", {{"text", std::string(4194305, ' ')}}), "Upload exceeds 4 MiB");
  EXPECT_EQ(error_of("parse_saved_variables", {{"text", "QuorvelDB = {[\"version\"]=99}"}}),
            "Unsupported collector version");
  // The text "t" is no save, yet the error names sinceSeq: the arguments are decoded before the
  // save is parsed. Only the start of the message is fixed here.
  EXPECT_EQ(error_of("parse_saved_variables", {{"text", "t"}, {"sinceSeq", 1.5}}).rfind(
                "invalid args `sinceSeq` for command `parse_saved_variables`", 0),
            0u);
}

TEST_F(SaveCommands, SaveCheckOnTheWorkerThreadsGivesTheSequentialReportByteForByte) {
  // Rows of every kind the report counts, enough of them for many tasks, then the same save with a
  // chain break, a row that is no row and a row that fails its checks, each at some place.
  std::vector<Json> rows;
  for (std::uint64_t i = 0; i < 700; ++i) {
    // Eight rows (i = 5, 102, up to 684) jump ahead in sequence: i = 5 gets 1005 instead of 6. The
    // other rows stay at 700 or below, so the order is broken without making a duplicate.
    Json row = {{"seq", i % 97 == 5 ? i + 1000 : i + 1},
                {"serverTime", 1790000000 + static_cast<std::int64_t>(i)},
                {"time", "2026-09-12 20:" + std::to_string(10 + i % 50)}};
    // A later condition replaces the target set by an earlier one: i = 21 ends as Kobold and i =
    // 33 as Someone, while rows that match none of the three have no target.
    if (i % 3 == 0) row["target"] = {{"name", "Wolf"}};
    if (i % 7 == 0) row["target"] = {{"name", "Kobold"}, {"pos", {{"uiX", 0.5}, {"uiY", 1.5}}}};
    if (i % 11 == 0) row["target"] = {{"guid", "Player-1-0A"}, {"name", "Someone"}};
    rows.push_back(std::move(row));
  }
  const std::string whole = v4_save(rows, "[\"sim\"]={[\"share\"]=7},\n");
  std::string broken_chain = whole;
  // The searched text is 13 characters long, so the replacement starts at the first character of
  // the first hash. It swaps 8 characters for 8, which leaves the rest of the save where it was.
  broken_chain.replace(broken_chain.find("[\"hashes\"]={\"") + 13, 8, "00000000");
  std::vector<Json> bad_row = rows;
  // v4_save builds a new chain around this row, so the chain holds and only the row's own check
  // can fail. Its place in the middle puts the failure among many good rows.
  bad_row[450]["seq"] = -1;
  std::string unreadable = whole;
  // Here the searched text is 11 characters long, so the first four characters of the first
  // encoded row are overwritten.
  unreadable.replace(unreadable.find("[\"rows\"]={\"") + 11, 4, "!!!!");

  test::TestContext one_worker(1, 1);
  test::TestContext every_core;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000));
  for (const std::string& text : {whole, broken_chain, v4_save(bad_row), unreadable}) {
    for (const std::optional<std::int64_t> since : {std::optional<std::int64_t>(), std::optional<std::int64_t>(300)}) {
      // Without a last argument the check runs without the worker threads, and its result is the
      // measure for the three contexts below.
      const auto sequential = parse_saved_variables(text, since, now);
      for (const test::TestContext* context : {&one_worker, &every_core, &context_}) {
        const auto parallel = parse_saved_variables(
            text, since, now, [context](std::size_t count, const std::function<void(std::size_t)>& task) {
              // The check gives the number of tasks and the function to call with each index; the
              // context's runtime decides which thread takes which. The order in which tasks
              // finish must therefore not show in the report or in the choice of the error
              // message.
              context->runtime().parallel_for(count, task);
            });
        ASSERT_EQ(parallel.has_value(), sequential.has_value()) << (sequential ? *sequential : sequential.error());
        EXPECT_EQ(parallel ? *parallel : parallel.error(), sequential ? *sequential : sequential.error());
      }
    }
  }
  // The comparisons above would also pass if every run failed in the same way, so the good save
  // must give known figures here and the bad row must be refused.
  const Json report = Json::parse(*parse_saved_variables(whole, 300, now));
  EXPECT_EQ(report["rows"], 700);
  EXPECT_EQ(report["combat_log_since"], 7);
  EXPECT_EQ(report["hash_chain_verified"], true);
  EXPECT_FALSE(parse_saved_variables(v4_save(bad_row), 300, now).has_value());
}

TEST_F(SaveCommands, SaveChecksAtOnceAndInTurnGiveTheReportOfAFreshCheck) {
  // Saves of different sizes, one of them failing, checked from several threads at once and again
  // in turn: each report is the one a check with memory of its own gives.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000));
  std::vector<std::string> texts;
  // The largest save comes first, so the smaller ones that follow reuse memory that held more rows
  // than they have; anything left over from it would show in their reports.
  for (std::uint64_t count : {900u, 40u, 300u, 0u}) {
    std::vector<Json> rows;
    for (std::uint64_t i = 0; i < count; ++i) {
      rows.push_back({{"seq", i + 1}, {"serverTime", 1790000000 + static_cast<std::int64_t>(i)},
                      {"time", "2026-09-12 20:" + std::to_string(10 + i % 50)}, {"target", {{"name", "Wolf"}}}});
    }
    // Index 120 is the 121st row, and the error message counts rows from one.
    if (count == 300) rows[120]["seq"] = -1;
    texts.push_back(v4_save(rows));
  }
  // Returns the report or the error as one string, so failing saves are compared like the others.
  // The arena is declared before the table, so it is destroyed after it. The time and the limit of
  // 20 must equal those used in the lambda below, or the reports would differ for that reason
  // alone.
  auto fresh = [](const std::string& text) -> std::string {
    collection::Arena arena;
    auto saved = collection::parse_saved_table(text, arena);
    if (!saved) return saved.error();
    auto sealed = collection::seal_v4_rows(*saved, 1800000000);
    if (!sealed) return sealed.error();
    return collection::to_pretty(save_check_report(*saved, *sealed, 20));
  };
  // One object serves all the checks below, in turn and from several threads. It has to outlive
  // the threads, which reach it by reference.
  collection::KeptCheckMemory kept;
  auto checked = [&now, &kept](const std::string& text) {
    const auto report = parse_saved_variables(text, 20, now, {}, &kept);
    return report ? *report : report.error();
  };
  std::vector<std::string> expected;
  for (const std::string& text : texts) expected.push_back(fresh(text));
  // Pins that the third save really fails, so the rounds below include a good check that follows a
  // failed one on the same memory.
  EXPECT_EQ(expected[2], "Row 121: Invalid sequence");
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(checked(texts[i]), expected[i]) << i;
  }
  // Sixteen results, four for each save. The vector has its full size before the threads start,
  // and each thread writes only its own element, so the results need no lock.
  std::vector<std::string> results(texts.size() * 4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // The index is captured by value because the loop goes on changing it; the rest may be
    // captured by reference since the threads are joined before it goes away.
    threads.emplace_back([&, t] { results[t] = checked(texts[t % texts.size()]); });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < results.size(); ++t) EXPECT_EQ(results[t], expected[t % texts.size()]) << t;
}

// ---- Status commands ------------------------------------------------------------------------

TEST_F(SaveCommands, AccountNamesAndTheGameRootAreCheckedFirst) {
  // Joined to a path, these names would mean the parent folder, the folder itself or something
  // deeper, so both commands refuse them with one message before any save is read.
  for (const char* command : {"save_status", "read_saved_variables"}) {
    for (const char* account : {"", ".", "..", "a/b", "a\\b", "c:d"}) {
      EXPECT_EQ(error_of(command, {{"account", account}}), "Select a valid account directory") << command << account;
    }
    EXPECT_EQ(error_of(command, {{"account", 7}}).rfind("invalid args `account` for command `" + std::string(command), 0),
              0u);
  }
  // From here on the game root is wrong for every command in this test, so the name checks have to
  // come before this line.
  context_.environment.set("QUORVEL_GAME_ROOT", (temp_ / "nowhere").string());
  for (const char* command : {"list_accounts", "game_cache_status"}) {
    EXPECT_EQ(error_of(command), "QUORVEL_GAME_ROOT does not point at a game directory") << command;
  }
  EXPECT_EQ(error_of("combat_logs_status", {{"since", 0}}), "QUORVEL_GAME_ROOT does not point at a game directory");
}

TEST_F(SaveCommands, ReadSavedVariablesGivesTheTextExactlyAsStored) {
  // The byte order mark and the CR LF pairs must survive: the page gets the text with nothing
  // stripped or converted.
  const std::string text = "\xEF\xBB\xBFQuorvelDB = {\r\n}\r\n";
  test::write_file(save_of("ACC"), text);
  EXPECT_EQ(call("read_saved_variables", {{"account", "ACC"}}), Json(text));
}

TEST_F(SaveCommands, ReadSavedVariablesSizeLimitComesAfterUtf8) {
  const std::size_t limit = 4194304;
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: the text is answered
  };
  // One character of four bytes. In the case cut_character it follows limit - 1 letters, so the
  // first limit + 1 bytes end after two of its four bytes. The whole file is valid UTF-8 and too
  // long, yet the UTF-8 message is expected: only that first part is read, and its encoding is
  // checked before its size.
  const std::string four = "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"exact", std::string(limit, 'a'), ""},
      {"one_over", std::string(limit + 1, 'a'), "Collector save exceeds 4 MiB"},
      {"cut_character", std::string(limit - 1, 'a') + four + "tail", "Collector save is not readable UTF-8"},
      {"far_over", std::string(limit * 2, 'a'), "Collector save exceeds 4 MiB"},
  };
  for (const Case& c : cases) {
    test::write_file(save_of(c.name), c.text);
    auto reply = call("read_saved_variables", {{"account", c.name}});
    if (c.error.empty()) {
      ASSERT_TRUE(reply.has_value()) << c.name << ": " << reply.error();
      EXPECT_EQ(reply->get<std::string>().size(), c.text.size()) << c.name;
    } else {
      ASSERT_FALSE(reply.has_value()) << c.name;
      EXPECT_EQ(reply.error(), c.error) << c.name;
    }
  }
}

TEST_F(SaveCommands, WhileTheGameRunsNoLogsAndTheSaveStatusSaysSo) {
  // A log is there to be found, so the empty list below comes from the running game and not from
  // an empty folder.
  test::write_file(root_ / "Logs" / "WoWCombatLog-a.txt", "x");
  context_.set_running({"bash", "Wow.exe"});
  // The reply is a string that holds JSON text, so it is compared with the two characters and not
  // with an empty array.
  EXPECT_EQ(call("combat_logs_status", {{"since", 0}}), "[]");
  EXPECT_EQ(json_text("save_status", {{"account", "ACC"}})["game_running"], true);
}

TEST_F(SaveCommands, GameCacheStatusCountsAndFingerprintsTheCaches) {
  EXPECT_EQ(error_of("game_cache_status"), "The game has no cache folder yet; play a little first");

  const fs::path wdb = root_ / "Cache" / "WDB" / "enUS";
  const auto write = [&](const std::string& file, const test::ByteString& bytes) {
    test::write_file(wdb / file, std::string(bytes.begin(), bytes.end()));
  };
  write("questcache.wdb", record_cache("quest", 64321, "enUS"));
  const Json quest_only = json_text("game_cache_status");
  // A cache file without counted records still appears with 0, while a kind that has no file is
  // left out altogether.
  EXPECT_EQ(quest_only["counts"], Json({{"quest", 0}}));
  EXPECT_EQ(quest_only["build"], 64321);
  EXPECT_EQ(quest_only["locale"], "enUS");

  write("creaturecache.wdb", record_cache("creature", 64321, "enUS"));
  auto first = call("game_cache_status");
  ASSERT_TRUE(first.has_value()) << first.error();
  const Json status = Json::parse(first->get<std::string>());
  EXPECT_EQ(status["counts"], Json({{"creature", 2}, {"quest", 0}}));
  EXPECT_EQ(status["build"], 64321);
  EXPECT_EQ(status["locale"], "enUS");

  // The fingerprint is the digest of the bundle an upload would send, and stays while nothing changes.
  auto caches = game::load_game_caches(root_, platform::system_files());
  ASSERT_TRUE(caches.has_value());
  std::vector<std::pair<std::string, collection::ByteView>> pairs;
  // The loop takes each file by reference, as the pairs may only refer to its bytes; the loaded
  // caches must stay alive until the digest below is made.
  for (const auto& file : *caches) pairs.emplace_back(file.kind, file.bytes);
  EXPECT_EQ(status["sha256"], net::sha256_hex(collection::encode_cache_bundle(pairs)));
  EXPECT_EQ(call("game_cache_status"), *first);
  // Adding the creature file changed the bundle, so the digest has to change too.
  EXPECT_NE(status["sha256"], quest_only["sha256"]);
  // This status is compact text without spaces, unlike the indented save check report.
  EXPECT_EQ(first->get<std::string>().find(' '), std::string::npos);
}

// ---- Report log -----------------------------------------------------------------------------

TEST_F(ReportLog, RefusalsInTheOrderOfTheChecks) {
  const std::string big_error(513, 'e');
  // The cases follow the checks: size, syntax, object, field names, result, raw records, error.
  // Some break two rules to fix the order: with rows and a null error, the raw records are named
  // first. The size limit is 16 * 1024 bytes, so 16385 is one over. Nesting of 128 is a syntax
  // failure, while 127 parses and fails only for not being an object. The text with a zero byte is
  // given its length, 22, since it would otherwise end at that byte.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(16385, ' '), "Report exceeds 16 KiB"},
      {"{\"operation\":\"load\"", "Report is invalid"},
      {"{\"operation\":\"load\"} x", "Report is invalid"},
      {std::string(128, '[') + std::string(128, ']'), "Report is invalid"},
      {"\xEF\xBB\xBF{\"operation\":\"load\"}", "Report is invalid"},
      {std::string("{\"operation\":\"load\"}\0{", 22), "Report is invalid"},
      {"/* note */ {\"operation\":\"load\"}", "Report is invalid"},
      {std::string(127, '[') + std::string(127, ']'), "Report must be an object"},
      {"[]", "Report must be an object"},
      {"null", "Report must be an object"},
      {"{}", "Report fields are unsupported"},
      {R"({"operation":"news"})", "Report fields are unsupported"},
      {R"({"operation":"Load"})", "Report fields are unsupported"},
      {R"({"operation":7})", "Report fields are unsupported"},
      {R"({"operation":"load","saved_at_unix_ms":1})", "Report fields are unsupported"},
      {R"({"operation":"load","extra":1,"error":null})", "Report fields are unsupported"},
      {R"({"operation":"load","result":null})", "Report result must be an object"},
      {R"({"operation":"load","result":[]})", "Report result must be an object"},
      {R"({"operation":"upload","result":{"rows":[1]},"error":null})", "Raw records must not enter the report log"},
      {R"({"operation":"preview","result":{"flags":{}}})", "Raw records must not enter the report log"},
      {R"({"operation":"preview","result":{"combat_log_since":null}})", "Raw records must not enter the report log"},
      {R"({"operation":"load","error":null})", "Report error is invalid"},
      {R"({"operation":"load","error":1})", "Report error is invalid"},
      {R"({"operation":"load","error":")" + big_error + "\"}", "Report error is invalid"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(report_error(text), message) << text.substr(0, 80);
  // No refused report may create the log, let alone write to it.
  EXPECT_FALSE(fs::exists(log_file()));
  EXPECT_EQ(error_of("save_report", {{"report", 1}}).rfind("invalid args `report` for command `save_report`", 0), 0u);
}

TEST_F(ReportLog, AcceptedRecordsAreStoredCompactSortedAndStamped) {
  const std::string error512(512, 'e');
  // A record of exactly 16 KiB passes the size rule.
  std::string padded = R"({"operation":"load"})";
  // The blanks go after the closing brace, up to exactly 16384 bytes. They count toward the size
  // but are not stored, as the record is written anew from its parsed form.
  padded.append(16384 - padded.size(), ' ');
  struct Case {
    std::string text;
    Json stored;  // without saved_at_unix_ms
  };
  const Case cases[] = {
      {R"({"operation":"load"})", {{"operation", "load"}}},
      {padded, {{"operation", "load"}}},
      {R"({"operation":"load","result":{}})", {{"operation", "load"}, {"result", Json::object()}}},
      {"{\"operation\":\"load\",\"error\":\"" + error512 + "\"}", {{"error", error512}, {"operation", "load"}}},
      {"\r\n {\n\t\"result\" : {\"valid\": true, \"sha256\": \"ab\", \"rows\": 3, \"anchored\": null},\n"
       "  \"operation\": \"upload\", \"error\": \"x\\u00e9\"\n}\n",
       {{"error", "x\xC3\xA9"},
        {"operation", "upload"},
        {"result", {{"anchored", nullptr}, {"rows", 3}, {"sha256", "ab"}, {"valid", true}}}}},
  };
  for (const Case& c : cases) {
    // The stamp cannot be known beforehand, so it is held between two clock readings. All three
    // are cut to whole milliseconds, which keeps the comparison true even within one millisecond.
    const auto before = std::chrono::system_clock::now();
    auto reply = call("save_report", {{"report", c.text}});
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, log_file().string());

    const std::string line = lines().back();
    Json stored = Json::parse(line);
    EXPECT_EQ(line, stored.dump());  // compact, keys sorted
    const auto ms = [](auto t) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    ASSERT_TRUE(stored["saved_at_unix_ms"].is_number_unsigned());
    EXPECT_GE(stored["saved_at_unix_ms"].get<std::int64_t>(), ms(before));
    EXPECT_LE(stored["saved_at_unix_ms"].get<std::int64_t>(), ms(after));
    // The stamp differs on each run and has been checked above, so it is removed before the rest
    // is compared.
    stored.erase("saved_at_unix_ms");
    EXPECT_EQ(stored, c.stored);
  }
  // All cases write to the same log, so the count shows that each record added exactly one line.
  EXPECT_EQ(lines().size(), std::size(cases));
  const std::string whole = test::read_file(log_file());
  EXPECT_EQ(whole.back(), '\n');
  EXPECT_EQ(whole.find('\r'), std::string::npos);
}

TEST_F(ReportLog, TheStampIsTheContextsClockAndAClockBeforeNineteenSeventyIsRefused) {
  context_.clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1790000000987)); };
  ASSERT_TRUE(call("save_report", {{"report", R"({"operation":"load"})"}}));
  EXPECT_EQ(lines().back(), R"({"operation":"load","saved_at_unix_ms":1790000000987})");

  // One millisecond before 1970 would give a negative stamp. The record is refused and the log
  // keeps its single line.
  context_.clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(-1)); };
  EXPECT_EQ(report_error(R"({"operation":"load"})"), "Report clock is unavailable");
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(ReportLog, ARecordNeverSharesALineWithTheTextBeforeIt) {
  // What a kill in the middle of an append leaves: part of a line, here cut where a 4 KiB page ends.
  const std::string whole_line = R"({"operation":"load","saved_at_unix_ms":1})" "\n";
  const std::string long_line = Json{{"operation", "upload"}, {"error", std::string(4500, 'e')}}.dump() + "\n";
  // The first line is whole and the second is cut so that both together have exactly 4096 bytes.
  // The error of 4500 letters makes the second line long enough for that.
  const std::string cut = whole_line + long_line.substr(0, 4096 - whole_line.size());
  struct Case {
    const char* name;
    std::string before;
    bool fragment;  // the log ends inside a line
  };
  // Only the last byte of the old text matters: whatever does not end in a line feed gets one
  // before the record, even if it is not JSON. An empty log has no line to end, so it gets none.
  const Case cases[] = {
      {"hand_written", "hand written", true},
      {"cut_at_a_page", cut, true},
      {"whole_lines", whole_line + whole_line, false},
      {"empty", "", false},
  };
  context_.clock = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1790000000987)); };
  const std::string record = R"({"operation":"addon","result":{"installed":"1.2"},"saved_at_unix_ms":1790000000987})";
  for (const Case& c : cases) {
    test::write_file(log_file(), c.before);
    ASSERT_TRUE(call("save_report", {{"report", R"({"operation":"addon","result":{"installed":"1.2"}})"}})) << c.name;
    const std::string whole = test::read_file(log_file());
    // The text before is left as it was; the record comes whole on a line of its own, and a log
    // that ends with its line feed gets no empty line.
    EXPECT_TRUE(whole.starts_with(c.before)) << c.name;
    // substr throws when it starts past the end, so the smaller size is used; a log that was cut
    // short then fails the comparison instead of ending the test with an exception.
    EXPECT_EQ(whole.substr(std::min(c.before.size(), whole.size())), (c.fragment ? "\n" : "") + record + "\n")
        << c.name;
  }
}

TEST_F(ReportLog, WithoutAnAppDataFolder) {
  context_.set_data_folder(std::nullopt);
  EXPECT_EQ(report_error(R"({"operation":"load"})"), "Report directory is unavailable");
  // A plain file stands where a parent folder is needed, so creating the folder below it has to
  // fail.
  test::write_file(temp_ / "file", "x");
  context_.set_data_folder(temp_ / "file" / "below");
  EXPECT_EQ(report_error(R"({"operation":"load"})"), "Report directory could not be created");
}

// The commands take their file module from the context: a disk that fills part way through a write
// reaches them through the dispatcher, gives the command's message and leaves the old file whole.
TEST_F(ReportLog, AFaultyFileModuleInTheContextReachesTheCommandsThatWrite) {
  fs::create_directories(root_ / "WTF");
  const fs::path folder_file = temp_ / "data" / "quorvel" / "game-folder.txt";
  ASSERT_TRUE(call("save_report", {{"report", R"({"operation":"load","error":"first"})"}}));
  test::write_file(folder_file, "/the/folder/before");
  struct Case {
    const char* command;
    Json payload;
    fs::path file;
    const char* message;
  };
  const Case cases[] = {
      {"save_report", {{"report", R"({"operation":"upload","error":"a line that does not fit"})"}}, log_file(),
       "Report could not be saved"},
      {"set_game_root", {{"path", root_.string()}}, folder_file, "The folder could not be saved"},
  };
  for (const Case& c : cases) {
    const std::string before = test::read_file(c.file);
    // The fault strikes after ten bytes, too few for either text, so both writes break off part
    // way.
    test::FaultyFiles faulty;
    faulty.fail_writes_after(10);
    context_.files = &faulty;
    EXPECT_EQ(error_of(c.command, c.payload), c.message) << c.command;
    // The context holds only a pointer to the local object, so it must point at the system files
    // again before that object is destroyed at the end of the round.
    context_.files = &platform::system_files();
    // Without this count, an unchanged file could also mean that nothing was ever written.
    EXPECT_EQ(faulty.bytes_written(), 10u) << c.command;  // the write began and broke off
    EXPECT_EQ(test::read_file(c.file), before) << c.command;
  }
  EXPECT_NE(game::GameRootOverride::get(), std::optional<fs::path>(root_));  // a choice not saved is not made
}

TEST_F(ReportLog, FailuresOfTheFileStepsEachHaveTheirMessage) {
  const std::string record = R"({"operation":"load","error":"e"})";
  struct Case {
    const char* name;
    void (*arrange)(test::FaultyFiles&);
    const char* message;
  };
  // The cases follow the steps of a save: metadata, write, flush, read back, compare. A write that
  // breaks off and a flush that fails share one message; a read that ends after 7 bytes counts as
  // a failed read and not as a mismatch.
  const Case cases[] = {
      {"metadata", [](test::FaultyFiles& f) { f.fail_metadata(); }, "Report file metadata is unavailable"},
      {"write", [](test::FaultyFiles& f) { f.fail_writes_after(0); }, "Report could not be saved"},
      {"write_halfway", [](test::FaultyFiles& f) { f.fail_writes_after(10); }, "Report could not be saved"},
      {"flush", [](test::FaultyFiles& f) { f.fail_flushes(); }, "Report could not be saved"},
      {"read_back", [](test::FaultyFiles& f) { f.fail_reads_after(0); }, "Report read-back failed"},
      {"read_back_short", [](test::FaultyFiles& f) { f.fail_reads_after(7); }, "Report read-back failed"},
      {"garbled", [](test::FaultyFiles& f) { f.garble_reads(); }, "Report read-back did not match"},
  };
  // Calls save_report directly and puts the system files back before returning, so the context
  // never keeps a pointer to a module that is gone.
  auto save_with = [&](platform::Files& files) {
    context_.files = &files;
    auto saved = save_report(context_, record);
    context_.files = &platform::system_files();
    return saved;
  };
  for (const Case& c : cases) {
    // A new module for each case, so that the fault of one case is not still active in the next.
    test::FaultyFiles faulty;
    c.arrange(faulty);
    EXPECT_EQ(save_with(faulty), std::unexpected(std::string(c.message))) << c.name;
  }
  // The same record goes in whole once the disk behaves.
  test::FaultyFiles healthy;
  EXPECT_EQ(save_with(healthy), log_file().string());
  // More bytes than the record itself, because the stored line also has the stamp and a line feed.
  EXPECT_GT(healthy.bytes_written(), record.size());

  // Something other than a file in its place cannot be opened, and is never waited on.
  fs::remove(log_file());
  // A directory takes the log's path, so opening it as a file fails before any write.
  fs::create_directories(log_file());
  EXPECT_EQ(report_error(record), "Report file could not be opened");
}

TEST_F(ReportLog, ManyWritersAtOnceLeaveOneWholeLineEach) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // Each thread has a context of its own and shares only the data folder with the others, so
      // nothing kept in a context can hold the lines apart.
      test::TestContext context(1, 1);
      context.set_data_folder(temp_ / "data" / "quorvel");
      for (int i = 0; i < kEach; ++i) {
        // The letter, a to h, tells the thread and rows tells the round, so each of the 200
        // records is unique. The 200 letters make a line long enough for mixed writes to show.
        const Json record = {{"operation", "upload"},
                             {"result", {{"sha256", std::string(200, static_cast<char>('a' + t))}, {"rows", i}}}};
        dispatch_command(Call{"save_report", Json{{"report", record.dump()}},
                              [&](std::expected<Json, std::string> r) {
                                if (!r) ++failures;
                              }},
                         context);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  const auto all = lines();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<std::pair<std::string, int>> seen;
  for (const std::string& line : all) {
    // With exceptions turned off, a damaged line comes back as discarded and is printed by the
    // assertion below.
    Json stored = Json::parse(line, nullptr, false);
    ASSERT_FALSE(stored.is_discarded()) << line;
    seen.emplace(stored["result"]["sha256"].get<std::string>(), stored["result"]["rows"].get<int>());
  }
  // As many different pairs as lines means that no record was written twice, and with 200 lines
  // also that none is lost.
  EXPECT_EQ(seen.size(), all.size());
}

TEST(ReportFields, RawFieldsAreListsObjectsAndUnknownNames) {
  // Plain values pass under a known name, null and fractions included. An object or a list counts
  // as raw even when empty, and so does an unknown name with a plain number.
  const std::pair<Json, bool> cases[] = {
      {Json::object(), false},
      {{{"valid", true}, {"review_state", "open"}, {"created", nullptr}, {"max_seq", 1.5}}, false},
      {{{"installed", "1"}, {"unknown", 1}}, true},
      {{{"flags", Json::object()}}, true},
      {{{"rows", Json::array()}}, true},
  };
  for (const auto& [result, raw] : cases) EXPECT_EQ(has_raw_report_fields(result, kReportFieldNames), raw) << result;
}

}  // namespace
}  // namespace quorvel::app
