// The save and status commands where the system has POSIX file times, modes, links, named pipes,
// byte names and file-size limits: times to the nanosecond, saves a user cannot read, links out of
// the account folder, names that are not UTF-8, pipes never waited on, and a disk that fills in the
// middle of a line.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/report_log.hpp"
#include "app/status_commands.hpp"
#include "support/child_process.hpp"
#include "support/faulty_files.hpp"
#include "support/save_commands_fixture.hpp"
#include "support/scratch.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using collection::Json;
using test::record_cache;
using test::ReportLog;
using test::SaveCommands;

// Lays out accounts, saves, combat logs and game caches in a scratch game folder, runs the
// commands on them and compares replies and error texts. Most commands are run by name through the
// fixture; the read over a faulty file module calls read_saved_variables directly on the shared
// context_. Commands that meet a pipe run inside ends_within with a limit of five seconds and hand
// their message out through a captured string. The report log tests look at the log file itself
// around a failed save.
TEST_F(SaveCommands, ListAccountsSortsDirectoriesBytewiseAndSkipsTheRest) {
  EXPECT_EQ(call("list_accounts"), Json::array());
  for (const char* name : {"alpha", "Zed", "MIDDLE"}) fs::create_directories(accounts() / name);
  test::write_file(accounts() / "file.txt", "x");
  fs::create_directories(temp_ / "elsewhere");
  fs::create_directory_symlink(temp_ / "elsewhere", accounts() / "linked");
  // In byte order M (0x4D) and Z (0x5A) come before a (0x61); a sort that ignores case would put
  // alpha first. A check that follows links would take "linked" for a folder, so its absence shows
  // that linked accounts are left out.
  EXPECT_EQ(call("list_accounts"), Json::array({"MIDDLE", "Zed", "alpha"}));

  fs::remove_all(root_ / "WTF" / "Account");
  // An accounts folder that is gone is an error with the system's own text, while the empty one
  // above gives an empty list.
  auto missing = call("list_accounts");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST_F(SaveCommands, ANameThatIsNotUtf8IsPassedOverByTheListings) {
  make_named_account_and_log();
  // The byte 0xFF occurs nowhere in UTF-8, so no JSON text could carry this name.
  fs::create_directories(accounts() / "ACC\xFF");
  test::write_file(root_ / "Logs" / "WoWCombatLog-\xFF.txt", "x");
  expect_only_named_entries_listed();
}

TEST_F(SaveCommands, SaveStatusGivesTheTimeInMillisecondsOrNull) {
  EXPECT_EQ(call_without_game("save_status", {{"account", "ACC"}}), R"({"game_running":false,"modified":null})");

  test::write_file(save_of("ACC"), "QuorvelDB = {}");
  // The second entry is the modification time. Its 987654321 ns are cut, not rounded, to 987 ms:
  // 1790000000 * 1000 + 987. Rounding would end in 988, and the access time in 123.
  const timespec times[2] = {{1790000000, 123456789}, {1790000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, save_of("ACC").c_str(), times, 0), 0);
  auto reply = call_without_game("save_status", {{"account", "ACC"}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(*reply, R"({"game_running":false,"modified":1790000000987})");
}

TEST_F(SaveCommands, ReadSavedVariablesMessagesInTheirOrder) {
  fs::create_directories(accounts() / "ACC" / "SavedVariables");
  EXPECT_EQ(error_of("read_saved_variables", {{"account", "ACC"}}),
            "Collector save is unavailable; log out to write SavedVariables");

  // A folder in the save's place cannot be read as text.
  fs::create_directories(save_of("DIR"));
  EXPECT_EQ(error_of("read_saved_variables", {{"account", "DIR"}}), "Collector save is unavailable");

  test::write_file(save_of("BAD"), "QuorvelDB = {\xFF}");
  EXPECT_EQ(error_of("read_saved_variables", {{"account", "BAD"}}), "Collector save is not readable UTF-8");

  // Root reads a file whatever its mode, so the refusal shows only for another user.
  if (::geteuid() != 0) {
    test::write_file(save_of("LOCKED"), "QuorvelDB = {}");
    fs::permissions(save_of("LOCKED"), fs::perms::none);
    EXPECT_EQ(error_of("read_saved_variables", {{"account", "LOCKED"}}), "Collector save is unavailable");
  }

  fs::remove_all(root_ / "WTF" / "Account");
  EXPECT_EQ(error_of("read_saved_variables", {{"account", "ACC"}}), "Account directory is unavailable");
}

TEST_F(SaveCommands, ReadSavedVariablesRefusesALinkOutOfTheAccountFolder) {
  test::write_file(temp_ / "outside" / "QuorvelCollector.lua", "QuorvelDB = {}");
  fs::create_directories(accounts() / "ACC");
  fs::create_directory_symlink(temp_ / "outside", accounts() / "ACC" / "SavedVariables");
  EXPECT_EQ(error_of("read_saved_variables", {{"account", "ACC"}}), "Collector path is outside the account directory");

  // When the account folder itself is a link, both paths lead through its target.
  fs::remove_all(root_ / "WTF" / "Account");
  test::write_file(temp_ / "real-accounts" / "ACC" / "SavedVariables" / "QuorvelCollector.lua", "QuorvelDB = {}");
  // With only the save resolved, its path would start at real-accounts and not at WTF/Account, and
  // a valid save would be refused.
  fs::create_directory_symlink(temp_ / "real-accounts", root_ / "WTF" / "Account");
  EXPECT_EQ(call("read_saved_variables", {{"account", "ACC"}}), Json("QuorvelDB = {}"));
}

TEST_F(SaveCommands, CombatLogsStatusListsFreshLogsByName) {
  EXPECT_EQ(call("combat_logs_status", {{"since", 0}}), "[]");  // no Logs folder

  const fs::path logs = root_ / "Logs";
  auto log = [&](const std::string& name, std::size_t size, time_t written) {
    test::write_file(logs / name, std::string(size, 'x'));
    const timespec times[2] = {{written, 0}, {written, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (logs / name).c_str(), times, 0), 0);
  };
  log("WoWCombatLog-b.txt", 30, 2000);
  log("WoWCombatLog-A.txt", 10, 1000);
  log("WoWCombatLog-c.txt", 20, 999);
  // From here on each entry is one the listing passes over, even at since -1: a space in the name,
  // another prefix, a folder and a link.
  log("WoWCombatLog-x y.txt", 5, 3000);
  log("Other.txt", 5, 3000);
  fs::create_directories(logs / "WoWCombatLog-dir.txt");
  fs::create_symlink(logs / "WoWCombatLog-b.txt", logs / "WoWCombatLog-link.txt");

  struct Case {
    std::int64_t since;
    std::string expected;
  };
  // since counts seconds and is inclusive: at 1000 the log written at 1000 stays and the one at
  // 999 goes, while 2001 is past the newest, written at 2000.
  const Case cases[] = {
      {-1, R"([{"name":"WoWCombatLog-A.txt","size":10},{"name":"WoWCombatLog-b.txt","size":30},)"
           R"({"name":"WoWCombatLog-c.txt","size":20}])"},
      {1000, R"([{"name":"WoWCombatLog-A.txt","size":10},{"name":"WoWCombatLog-b.txt","size":30}])"},
      {2001, "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_without_game("combat_logs_status", {{"since", c.since}}), Json(c.expected)) << c.since;
  }
}

TEST_F(SaveCommands, ReadSavedVariablesNeverWaitsOnANamedPipeAndReportsABrokenRead) {
  using namespace std::chrono_literals;
  // Opening a pipe for reading normally blocks until some process opens it for writing, and none
  // does here.
  test::make_named_pipe(save_of("PIPE"));
  std::string error;
  EXPECT_TRUE(test::ends_within(5s, save_of("PIPE"), [&] { error = error_of("read_saved_variables", {{"account", "PIPE"}}); }));
  EXPECT_EQ(error, "Collector save is unavailable");

  // A read that breaks off halfway is no text.
  test::write_file(save_of("ACC"), "QuorvelDB = {}");
  test::FaultyFiles faulty;
  faulty.fail_reads_after(5);
  // The file's text is valid UTF-8, so the message comes from the broken read. context_ now holds
  // the address of a local and must be set back before the test ends.
  context_.files = &faulty;
  EXPECT_EQ(read_saved_variables(context_, "ACC"), std::unexpected(std::string("Collector save is not readable UTF-8")));
  context_.files = &platform::system_files();
  EXPECT_EQ(read_saved_variables(context_, "ACC"), "QuorvelDB = {}");
}

TEST_F(SaveCommands, GameCacheStatusNeverWaitsOnANamedPipe) {
  using namespace std::chrono_literals;
  const fs::path wdb = root_ / "Cache" / "WDB" / "enUS";
  // A readable cache stands beside the pipe, so the error shows that one unreadable file fails the
  // whole status and is not skipped.
  const test::ByteString creatures = record_cache("creature", 64321, "enUS");
  test::write_file(wdb / "creaturecache.wdb", std::string(creatures.begin(), creatures.end()));
  test::make_named_pipe(wdb / "questcache.wdb");
  std::string error;
  EXPECT_TRUE(test::ends_within(5s, wdb / "questcache.wdb", [&] { error = error_of("game_cache_status"); }));
  EXPECT_EQ(error, "questcache.wdb is not readable");
  // The commands after it are answered as usual.
  EXPECT_EQ(call("list_accounts"), Json::array());
}

TEST_F(ReportLog, ADiskThatFillsDuringALineLeavesNoHalfLine) {
  ASSERT_TRUE(call("save_report", {{"report", R"({"operation":"load","error":"first"})"}}));
  const std::string before = test::read_file(log_file());
  // A real disk with room for half of the next line.
  const auto end = test::run_with_file_limit(before.size() + 20, false, [&] {
    // The report has 45 characters and the log room for 20 more bytes. A success comes back
    // wrapped in "<ok: ", so it cannot pass for the expected error.
    auto saved = save_report(context_, R"({"operation":"upload","error":"does not fit"})");
    return saved ? "<ok: " + *saved + ">" : saved.error();
  });
  EXPECT_EQ(end.answer, "Report could not be saved");
  EXPECT_EQ(test::read_file(log_file()), before);

  // Had the bytes that fitted stayed in the log, this report would be joined to them and the
  // second line would not parse.
  ASSERT_TRUE(call("save_report", {{"report", R"({"operation":"load","error":"after"})"}}));
  const auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  for (const std::string& line : all) EXPECT_FALSE(Json::parse(line, nullptr, false).is_discarded()) << line;
  EXPECT_EQ(Json::parse(all[1])["error"], "after");
}

TEST_F(ReportLog, APipeInTheLogsPlaceIsNeverWaitedOn) {
  const std::string record = R"({"operation":"load","error":"e"})";
  // Opening a pipe for writing normally blocks until a reader opens it, so a plain open of the log
  // would hang.
  test::make_named_pipe(log_file());
  std::string error;
  EXPECT_TRUE(test::ends_within(std::chrono::seconds(5), log_file(), [&] { error = report_error(record); }));
  EXPECT_EQ(error, "Report file could not be opened");
}

}  // namespace
}  // namespace quorvel::app
