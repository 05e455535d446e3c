// The progress addon: its Lua and table-of-contents texts to the byte, the writer's failures,
// leaving unchanged files alone, concurrent writers, and the record of the folder written.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collection/json.hpp"
#include "game/progress_addon.hpp"
#include "net/settings.hpp"
#include "support/faulty_files.hpp"
#include "support/link_swapper.hpp"
#include "support/progress_fixture.hpp"
#include "support/scratch.hpp"
#include "support/test_context.hpp"

namespace quorvel::game {
namespace {

namespace fs = std::filesystem;
using collection::Json;
using test::good_season;
using test::kChooseFolder;
using test::kNotInstalled;
using test::kNotWritten;
using test::kNow;
using test::ProgressAddon;
using test::read_file;
using test::reply_with;
using test::standing;
using test::with_next;
using Clock = std::chrono::system_clock;
using test::TempFolder;
using test::TestContext;
using test::write_file;
// Checks the Lua texts that carry a rank into the game, the table of contents beside them, and the
// writing of both into the AddOns folder. Texts are compared to the byte: kHead is the start
// shared by the signed-in texts, with kNow as its written time, and the cases add the lifetime and
// season lines. A write takes the interface value from the collector's table of contents, then
// replaces those of its own two files whose bytes differ, so a usable collector must be in place
// first. The failure tests check the message and also what is left on disk. The last test covers
// the record of the folder written.
const std::string kHead = "-- Written by the Quorvel Uploader: your Quorvel rank for the Quorvel\n"
                          "-- Collector's minimap button and Rank tab (" + std::string(net::kSiteHost) +
                          "/ranks/), replaced\n"
                          "-- after every upload. The game reads it at login or /reload.\n"
                          "QuorvelProgress = {\n"
                          "  version = 1,\n"
                          "  signedIn = true,\n"
                          "  uploader = \"0.16.0\",\n"
                          "  written = 1700000000,\n";

// --- the texts ------------------------------------------------------------------------------------

TEST(StandingLua, AcceptsOnlyIntegersInTheirRanges) {
  // The arguments of standing are rank, points and percent, so standing(3, 1200, 40) becomes
  // points 1200, percent 40, rank 3. Rank runs from 0 to 14, percent from 0 to 100, and points and
  // nextPoints from 0 to 1000000000. A null next value counts as absent, but at rank 14 any number
  // there, even 0, is refused. The JSON type matters as well as the value: 3.0, 12.0 and -0.0 are
  // floating point and fail.
  const struct {
    Json standing;
    // nullopt means that the whole standing is refused. One bad member is enough; nothing is
    // clamped or left out to save the rest.
    std::optional<std::string> lua;
  } cases[] = {
      {with_next(standing(3, 1200, 40), 2000), "{ points = 1200, percent = 40, rank = 3, nextPoints = 2000 }"},
      {standing(0, 0, 0), "{ points = 0, percent = 0, rank = 0 }"},
      {with_next(standing(13, 1000000000, 100), 1000000000),
       "{ points = 1000000000, percent = 100, rank = 13, nextPoints = 1000000000 }"},
      {with_next(standing(14, 5, 1), nullptr), "{ points = 5, percent = 1, rank = 14 }"},
      {standing(14, 5, 1), "{ points = 5, percent = 1, rank = 14 }"},
      {standing(std::int64_t{7}, std::int64_t{8}, std::int64_t{9}), "{ points = 8, percent = 9, rank = 7 }"},
      {with_next(standing(2, 5, 1), 0), "{ points = 5, percent = 1, rank = 2, nextPoints = 0 }"},
      {with_next(standing(14, 5, 1), 0), std::nullopt},
      {standing(15, 5, 1), std::nullopt},
      {standing(3.0, 5, 1), std::nullopt},
      {standing(-1, 5, 1), std::nullopt},
      {standing("3", 5, 1), std::nullopt},
      {standing(nullptr, 5, 1), std::nullopt},
      {standing(3, 1000000001, 1), std::nullopt},
      {standing(3, -1, 1), std::nullopt},
      {standing(3, 12.0, 1), std::nullopt},
      {standing(3, 5, 101), std::nullopt},
      {standing(3, 5, -0.0), std::nullopt},
      {with_next(standing(3, 5, 1), -1), std::nullopt},
      {with_next(standing(3, 5, 1), 1000000001), std::nullopt},
      {with_next(standing(3, 5, 1), 1.5), std::nullopt},
      {with_next(standing(3, 5, 1), "100"), std::nullopt},
      {{{"rank", 3}, {"percent", 1}}, std::nullopt},
      {Json::array({3, 5, 1}), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(standing_lua(c.standing), c.lua) << c.standing.dump();
}

TEST(ProgressLua, SignedInTextToTheByte) {
  auto lua = progress_lua(reply_with(with_next(standing(3, 1200, 40), 2000), good_season()), kNow);
  // Stops the test here when there is no text, since the next line dereferences it.
  ASSERT_TRUE(lua);
  EXPECT_EQ(*lua, kHead +
                      "  lifetime = { points = 1200, percent = 40, rank = 3, nextPoints = 2000 },\n"
                      "  season = { name = \"Season 1\", state = \"running\", starts = \"2025-03-01 18:00 +01:00\", "
                      "ends = \"2025-06-01 18:30 +02:00\", bar = { points = 50, percent = 5, rank = 1, nextPoints = 100 } },\n"
                      "}\n");
}

TEST(ProgressLua, SignedOutTextToTheByte) {
  // The signed-out text has its own heading and neither a lifetime nor a season line. It needs no
  // reply, so it is a plain string rather than an optional one.
  EXPECT_EQ(signed_out_progress_lua(kNow),
            "-- Written by the Quorvel Uploader: signed out, so no Quorvel rank to show.\n"
            "QuorvelProgress = {\n"
            "  version = 1,\n"
            "  signedIn = false,\n"
            "  uploader = \"0.16.0\",\n"
            "  written = 1700000000,\n"
            "}\n");
}

TEST(ProgressLua, TheWrittenTimeIsWholeSecondsAndNeverBefore1970) {
  // Fractions of a second are dropped, so 999 ms past kNow still gives 1700000000. Times before
  // the clock's epoch become 0, even one millisecond before it, so a negative number is not
  // written.
  const struct {
    Clock::time_point now;
    std::string written;
  } cases[] = {
      {kNow + std::chrono::milliseconds(999), "  written = 1700000000,\n"},
      {Clock::time_point{}, "  written = 0,\n"},
      {Clock::time_point{} - std::chrono::hours(24), "  written = 0,\n"},
      {Clock::time_point{} - std::chrono::milliseconds(1), "  written = 0,\n"},
  };
  // Each searched text ends with its comma and line feed, so "written = 0" cannot match the start
  // of a longer number. Both the signed-out and the signed-in text are held to the same rule.
  for (const auto& c : cases) {
    EXPECT_NE(signed_out_progress_lua(c.now).find(c.written), std::string::npos) << c.written;
    EXPECT_NE(progress_lua(reply_with(standing(1, 1, 1)), c.now)->find(c.written), std::string::npos) << c.written;
  }
}

TEST(ProgressLua, NoTextWithoutAnAcceptableLifetimeStanding) {
  // The first two replies carry a good season or a rank that is itself in range, yet the lifetime
  // standing decides for the whole text. The others lack that standing or are not objects at all,
  // and must give nullopt instead of throwing.
  const Json replies[] = {
      reply_with(standing(15, 1, 1), good_season()),
      reply_with(with_next(standing(14, 1, 1), 0)),
      {{"rank", {{"season", good_season()}}}},
      {{"totals", {}}},
      Json::array(),
      nullptr,
  };
  for (const Json& reply : replies) EXPECT_EQ(progress_lua(reply, kNow), std::nullopt) << reply.dump();
}

TEST(ProgressLua, TheSeasonLineKeepsWhatPassesItsTests) {
  const std::string bar = "bar = { points = 50, percent = 5, rank = 1, nextPoints = 100 } },\n";
  const std::string dates = "starts = \"2025-03-01 18:00 +01:00\", ends = \"2025-06-01 18:30 +02:00\", ";
  // Makes a good season with one member changed, so that each case tests a single rule. A
  // discarded value removes the member, because null would still be a member that is present.
  auto season_with = [](const char* key, Json value) {
    Json season = good_season();
    if (value.is_discarded()) {
      season.erase(key);
    } else {
      season[key] = std::move(value);
    }
    return season;
  };
  const Json gone = Json(Json::value_t::discarded);
  // Forty bytes is the longest name accepted; the same text with one more letter is refused
  // further down.
  const std::string forty(40, 'A');
  // A bad date costs only itself, while a bad name, state or standing costs the whole season line.
  // Dates must have the form of 2025-03-01T18:00:00+01:00 and lose their seconds; a Z, a minus
  // offset, fractions or a number drop that date. Only the shape is tested, so
  // 2025-13-99T99:99:99+99:99 comes out as "2025-13-99 99:99 +99:99". Names may hold ASCII
  // letters, digits, spaces and hyphens. Quotes are refused, so a name cannot end the Lua string
  // it is placed in. The state must match one of three lower-case words.
  const struct {
    std::string name;
    Json season;
    std::optional<std::string> line;  // nullopt: no season line
  } cases[] = {
      {"forty bytes", season_with("name", forty),
       "  season = { name = \"" + forty + "\", state = \"running\", " + dates + bar},
      {"hyphen and digits", season_with("name", "Spring-2025 b"),
       "  season = { name = \"Spring-2025 b\", state = \"running\", " + dates + bar},
      {"over", season_with("state", "over"), "  season = { name = \"Season 1\", state = \"over\", " + dates + bar},
      {"upcoming", season_with("state", "upcoming"),
       "  season = { name = \"Season 1\", state = \"upcoming\", " + dates + bar},
      {"no dates", [] { Json s = good_season(); s.erase("start"); s.erase("end"); return s; }(),
       "  season = { name = \"Season 1\", state = \"running\", " + bar},
      {"start in UTC", season_with("start", "2025-03-01T18:00:00Z"),
       "  season = { name = \"Season 1\", state = \"running\", ends = \"2025-06-01 18:30 +02:00\", " + bar},
      {"negative offset", season_with("start", "2025-03-01T18:00:00-05:00"),
       "  season = { name = \"Season 1\", state = \"running\", ends = \"2025-06-01 18:30 +02:00\", " + bar},
      {"end with fractions", season_with("end", "2025-06-01T18:30:59.5+02:00"),
       "  season = { name = \"Season 1\", state = \"running\", starts = \"2025-03-01 18:00 +01:00\", " + bar},
      {"end a number", season_with("end", 1740848400),
       "  season = { name = \"Season 1\", state = \"running\", starts = \"2025-03-01 18:00 +01:00\", " + bar},
      {"digits not range-checked", season_with("start", "2025-13-99T99:99:99+99:99"),
       "  season = { name = \"Season 1\", state = \"running\", starts = \"2025-13-99 99:99 +99:99\", "
       "ends = \"2025-06-01 18:30 +02:00\", " + bar},
      {"midnight UTC offset", season_with("start", "2025-01-01T00:00:00+00:00"),
       "  season = { name = \"Season 1\", state = \"running\", starts = \"2025-01-01 00:00 +00:00\", "
       "ends = \"2025-06-01 18:30 +02:00\", " + bar},
      {"forty-one bytes", season_with("name", forty + "A"), std::nullopt},
      {"empty name", season_with("name", ""), std::nullopt},
      {"underscore", season_with("name", "Season_1"), std::nullopt},
      {"apostrophe", season_with("name", "Winter's End"), std::nullopt},
      {"quote", season_with("name", "Season \"1\""), std::nullopt},
      {"non-ASCII letter", season_with("name", "Sa\xC3\xAFson"), std::nullopt},
      {"name missing", season_with("name", gone), std::nullopt},
      {"state Running", season_with("state", "Running"), std::nullopt},
      {"state missing", season_with("state", gone), std::nullopt},
      {"top rank with next points", season_with("standing", with_next(standing(14, 1, 1), 0)), std::nullopt},
      {"standing missing", season_with("standing", gone), std::nullopt},
      {"season not an object", Json::array({good_season()}), std::nullopt},
  };
  const std::string lifetime = "  lifetime = { points = 1, percent = 1, rank = 1 },\n";
  for (const auto& c : cases) {
    // The lifetime standing stays the same and acceptable, so any difference in the text comes
    // from the season.
    auto lua = progress_lua(reply_with(standing(1, 1, 1), c.season), kNow);
    ASSERT_TRUE(lua) << c.name;
    // A refused season adds nothing, and the text with the lifetime line is still complete and
    // closed.
    EXPECT_EQ(*lua, kHead + lifetime + c.line.value_or("") + "}\n") << c.name;
  }
}

TEST(ProgressSettings, TheContactAndTheHostComeFromTheServiceConfiguration) {
  // The compiled-in constants are compared with the configuration file in the source tree, so
  // changing one without the other fails here.
  const Json config = Json::parse(read_file(fs::path(QUORVEL_SOURCE_DIR) / "config" / "service.json"));
  EXPECT_EQ(net::kContactEmail, config["contact_email"].get<std::string>());
  // The constant is the bare host, while the configured address has the scheme in front and no
  // slash at the end.
  EXPECT_EQ("https://" + std::string(net::kSiteHost), config["site_url"].get<std::string>());
  EXPECT_NE(progress_toc("1").find("## Author: Quorvel (" + config["contact_email"].get<std::string>() + ")\n"),
            std::string::npos);
}

TEST(TocInterface, TheFirstInterfaceLineDecides) {
  // Only the first line that begins exactly with "## Interface:" is looked at, so an empty first
  // one is not rescued by a good second one. A space before it or a lower-case i makes it another
  // line. Outer spaces and the carriage return are trimmed; what remains must be digits, or
  // several such numbers separated by a comma and a space, in at most 64 characters. The dotted
  // 1.15.7 therefore fails.
  const struct {
    std::string toc;
    std::optional<std::string> value;
  } cases[] = {
      {"## Interface:  11507 \n", "11507"},
      {"## Interface:11507\r\n## Interface: 20000\n", "11507"},
      {"## Title: x\n## Interface: 11507, 11508\n", "11507, 11508"},
      {"## Interface: " + std::string(64, '1') + "\n", std::string(64, '1')},
      {"## Interface: " + std::string(65, '1') + "\n", std::nullopt},
      {"## Interface:\n## Interface: 11507\n", std::nullopt},
      {"## Interface: 1.15.7\n", std::nullopt},
      {"## Interface: 11507a\n", std::nullopt},
      {" ## Interface: 11507\n", std::nullopt},
      // A byte-order mark in front of the text is read as if it were not there; anywhere else it
      // is part of the line.
      {"\xEF\xBB\xBF## Interface: 11507\r\n", "11507"},
      {"\xEF\xBB\xBF## Title: x\n## Interface: 11507\n", "11507"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF## Interface: 11507\n", std::nullopt},
      {"## Title: x\n\xEF\xBB\xBF## Interface: 11507\n", std::nullopt},
      {"## interface: 11507\n", std::nullopt},
      {"## Version: 1.0\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(toc_interface(c.toc), c.value) << c.toc;
}

TEST(ProgressToc, TableOfContentsToTheByte) {
  // The interface value goes in as it was given. The last line names the Lua file, which is how
  // the game knows to load it with the addon.
  EXPECT_EQ(progress_toc("11507"),
            "## Interface: 11507\n"
            "## Title: Quorvel Progress\n"
            "## Notes: Your Quorvel rank for the Quorvel Collector's minimap button and Rank tab, written by the "
            "Quorvel Uploader\n"
            "## Author: Quorvel (" + std::string(net::kContactEmail) + ")\n"
            "## Version: 0.16.0\n"
            "\n"
            "QuorvelProgress.lua\n");
}

// --- writing the addon --------------------------------------------------------------------------

TEST_F(ProgressAddon, WritesBothFilesBesideTheCollector) {
  // The line has CRLF ends and extra spaces around the number, and the addon's own table of
  // contents must still come out with a plain "11507".
  write_file(collector / "QuorvelCollector.toc", "## Title: Quorvel Collector\r\n## Interface:  11507 \r\n## Version: 1.3\r\n");
  const std::string text = signed_out_progress_lua(kNow);
  auto written = write(text);
  ASSERT_TRUE(written) << written.error();
  // A successful write returns the addon's folder, which is the path remember_progress_folder
  // records.
  EXPECT_EQ(*written, folder);
  EXPECT_EQ(read_file(toc), progress_toc("11507"));
  EXPECT_EQ(read_file(lua), text);
  // Exactly two names, so no temporary file has been left beside them.
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"QuorvelProgress.toc", "QuorvelProgress.lua"}));
  // The signed-out shortcut returns an optional path and gives no message; it runs here over files
  // that are already in place.
  EXPECT_EQ(write_signed_out_progress(kNow, game_root, platform::system_files()), std::optional<fs::path>(folder));
}

TEST_F(ProgressAddon, ACollectorTableOfContentsWithAByteOrderMarkIsUsable) {
  // The mark must not hide an interface line that stands first in the file, as it would if it were
  // taken as part of that line.
  write_file(collector / "QuorvelCollector.toc", "\xEF\xBB\xBF## Interface: 11507\r\n## Version: 1.3\r\n");
  auto written = write("x");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(toc), progress_toc("11507"));
}

// The file module handed in is the one every read and write goes through: a disk that fails part
// way gives the message and leaves the files as they were.
TEST_F(ProgressAddon, AFaultyFileModuleReachesEveryReadAndWrite) {
  write_file(collector / "QuorvelCollector.toc", "## Interface: 11507\n");
  // Puts complete files in place, so that each failing write below has something it could damage.
  ASSERT_TRUE(write("before"));
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and do all
    // their work through the argument.
    void (*arrange)(test::FaultyFiles&);
    std::string message;
  } cases[] = {
      {"the collector's table of contents cannot be read", [](test::FaultyFiles& f) { f.fail_reads_after(0); }, kNotInstalled},
      {"the disk fills part way", [](test::FaultyFiles& f) { f.fail_writes_after(3); }, kNotWritten},
      {"the disk cannot flush", [](test::FaultyFiles& f) { f.fail_flushes(); }, kNotWritten},
  };
  for (const auto& c : cases) {
    // A new one for each case, so that the faults do not add up.
    test::FaultyFiles faulty;
    c.arrange(faulty);
    EXPECT_EQ(write_progress_addon("after", game_root, faulty), std::unexpected(c.message)) << c.name;
    // The old text is still whole, so the new text was not written straight into the file; the
    // check of the names below shows that the unfinished copy was removed as well.
    EXPECT_EQ(read_file(lua), "before") << c.name;
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"QuorvelProgress.toc", "QuorvelProgress.lua"})) << c.name;
  }
}

// An install killed between its two renames leaves the collector only under its backup name.
TEST_F(ProgressAddon, TheCollectorsBackupIsPutBackBeforeItsTableOfContentsIsRead) {
  const fs::path backup = root / "Interface" / "AddOns" / "QuorvelCollector.quorvel-old";
  // Only the backup exists at this point. Without putting it back first, the write would find no
  // collector and report it as not installed.
  write_file(backup / "QuorvelCollector.toc", "## Interface: 11507\n");
  auto written = write("x");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_file(collector / "QuorvelCollector.toc"), "## Interface: 11507\n");
  // The backup was moved, not copied, so no second collector stays in the AddOns folder.
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(read_file(lua), "x");
}

TEST_F(ProgressAddon, NothingIsWrittenWithoutAUsableCollector) {
  // The interface line is good and takes 20 bytes, so the text is 20 bytes over 1048576 and only
  // its size can be the reason for refusal.
  const std::string big = "## Interface: 11507\n" + std::string(1048576, '#');
  const struct {
    std::string name;
    std::optional<std::string> collector_toc;  // nullopt: no file
    bool toc_is_folder = false;
  } cases[] = {
      {"no collector", std::nullopt},
      {"a folder in the toc's place", std::nullopt, true},
      {"no interface line", "## Version: 1.3\n"},
      {"first interface line empty", "## Interface:\n## Interface: 11507\n"},
      {"interface dotted", "## Interface: 1.15.7\n"},
      {"not UTF-8", "## Interface: 11507\n## Notes: \xFF\n"},
      {"over 1 MiB", big},
  };
  for (const auto& c : cases) {
    // Clears what the case before left, or its table of contents would still be there for the
    // cases that expect none.
    fs::remove_all(root);
    if (c.collector_toc) write_file(collector / "QuorvelCollector.toc", *c.collector_toc);
    // The name exists but is a folder, so testing for existence alone would take it for a usable
    // file.
    if (c.toc_is_folder) fs::create_directories(collector / "QuorvelCollector.toc");
    EXPECT_EQ(write("x"), std::unexpected(kNotInstalled)) << c.name;
    // The collector is tested before anything is created, so a refused write does not even leave
    // an empty addon folder.
    EXPECT_FALSE(fs::exists(folder)) << c.name;
    EXPECT_EQ(write_signed_out_progress(kNow, game_root, platform::system_files()), std::nullopt) << c.name;
  }
  // When the first lookup of the game root fails, its own message is not passed on: without a root
  // there is no collector to find, and the answer is "not installed".
  const GameRootSource no_root = []() -> std::expected<fs::path, std::string> { return std::unexpected(kChooseFolder); };
  EXPECT_EQ(write_progress_addon("x", no_root, platform::system_files()), std::unexpected(kNotInstalled));
}

TEST_F(ProgressAddon, AGameRootLostBetweenTheLookupsGivesItsOwnMessage) {
  write_file(collector / "QuorvelCollector.toc", "## Interface: 11507\n");
  int lookups = 0;
  // One write asks for the root more than once. The first answer lets the collector be read; the
  // second fails after that, and its own message is then the one returned.
  const GameRootSource flaky = [&]() -> std::expected<fs::path, std::string> {
    if (++lookups == 1) return root;
    return std::unexpected(kChooseFolder);
  };
  EXPECT_EQ(write_progress_addon("x", flaky, platform::system_files()), std::unexpected(kChooseFolder));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ProgressAddon, AFileThatCannotBeReplacedStopsTheWriteWithoutLeftovers) {
  write_file(collector / "QuorvelCollector.toc", "## Interface: 11507\n");
  // A folder that is not empty cannot be replaced by moving a file over it, whoever runs the test.
  fs::create_directories(toc / "inside");
  EXPECT_EQ(write("x"), std::unexpected(kNotWritten));
  // The table of contents is written first, so its failure ends the write before the Lua file is
  // begun.
  EXPECT_FALSE(fs::exists(lua));
  EXPECT_EQ(names_in(folder), std::set<std::string>{"QuorvelProgress.toc"});

  fs::remove_all(folder);
  // With a file at the folder's own path, the folder cannot be made. The file must survive, since
  // it is not the addon's to remove.
  write_file(folder, "a file where the folder should be");
  EXPECT_EQ(write("x"), std::unexpected(kNotWritten));
  EXPECT_EQ(read_file(folder), "a file where the folder should be");
}

TEST_F(ProgressAddon, AFileWhoseBytesWouldNotChangeIsLeftAlone) {
  write_file(collector / "QuorvelCollector.toc", "## Interface: 11507\n");
  ASSERT_TRUE(write("first"));
  // An old time and a second name for each file: a replaced file gets a new time and a new inode.
  // Whole seconds: the time a file system keeps may be coarser than the clock's.
  const auto old_time =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  for (const fs::path& file : {toc, lua}) {
    fs::last_write_time(file, old_time);
    // The second name keeps pointing at the present inode. After a write, equivalent tells whether
    // the addon's name still refers to the same file or to a new one.
    fs::create_hard_link(file, temp / file.filename());
  }
  ASSERT_TRUE(write("first"));
  for (const fs::path& file : {toc, lua}) {
    EXPECT_EQ(fs::last_write_time(file), old_time) << file;
    EXPECT_TRUE(fs::equivalent(file, temp / file.filename())) << file;
  }
  ASSERT_TRUE(write("second"));
  // Each file is judged by itself: the table of contents has the same bytes and stays, and only
  // the Lua file is replaced.
  EXPECT_TRUE(fs::equivalent(toc, temp / "QuorvelProgress.toc"));
  EXPECT_FALSE(fs::equivalent(lua, temp / "QuorvelProgress.lua"));
  EXPECT_EQ(read_file(lua), "second");
  EXPECT_EQ(read_file(temp / "QuorvelProgress.lua"), "first");  // the old file was never written into
  // A longer file with the new text at its start is not the same text.
  write_file(lua, "second and more");
  // "second" is the beginning of what is on disk, so a comparison that stopped at the end of the
  // new text would wrongly leave the file alone.
  ASSERT_TRUE(write("second"));
  EXPECT_EQ(read_file(lua), "second");
}

// Another writer swaps the progress addon's folder for a link to a folder outside, over and over,
// while the addon is written: a write may fail, but nothing is ever written outside.
TEST_F(ProgressAddon, AFolderSwappedForALinkMeanwhileNeverTakesTheFilesElsewhere) {
  constexpr int kWrites = 100;
  if (!test::LinkSwapper::links_can_be_made(temp.path())) GTEST_SKIP() << "this system makes no links to folders";
  const fs::path outside = temp / "outside";
  // Has the same name as the addon's own file, so a write that followed the link would overwrite
  // it and show up in the check of its text.
  write_file(outside / "QuorvelProgress.lua", "mine");
  write_file(collector / "QuorvelCollector.toc", "## Interface: 11507\n");
  // The folder must exist before the swapper can move it aside.
  ASSERT_TRUE(write("first"));
  const std::set<std::string> outside_before = names_in(outside);
  {
    test::LinkSwapper swapper(folder, temp / "aside", outside);
    // Without this wait, all the writes might be over before the first swap, and the test would
    // pass without trying anything.
    ASSERT_TRUE(swapper.wait_for_first_link());
    for (int i = 0; i < kWrites; ++i) {
      // A different text each time, since a file whose bytes would not change is left alone and
      // would put nothing to the test.
      const std::string text = "write " + std::to_string(i);
      auto written = write(text);
      // Either outcome is right while the folder keeps changing, but a failure must be the
      // ordinary write message.
      EXPECT_TRUE(written || written.error() == kNotWritten) << written.error();
    }
  }
  // Looked at only after the block has ended and the swapper is gone, so the names are no longer
  // in motion.
  EXPECT_EQ(names_in(outside), outside_before);
  EXPECT_EQ(read_file(outside / "QuorvelProgress.lua"), "mine");
}

TEST_F(ProgressAddon, ConcurrentWritersNeverLeaveAPartialFile) {
  write_file(collector / "QuorvelCollector.toc", "## Interface: 11507\n");
  std::vector<std::string> texts;
  // Each text is one letter repeated, with a length of its own: number 2 is 202000 times 'c'. A
  // read that is cut short or mixes two writers therefore equals none of them.
  for (int i = 0; i < 8; ++i) texts.push_back(std::string(static_cast<std::size_t>(200000 + i * 1000), static_cast<char>('a' + i)));
  // The file exists before the reader starts, so there is something to open from the first moment.
  ASSERT_TRUE(write(texts[0]));
  const std::set<std::string> whole(texts.begin(), texts.end());

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!done) {
      // Windows refuses a reader that does not share the file's deletion, as the C library's
      // streams open it, for the moment that a new file is moved in: no partial file to see.
      std::ifstream in(lua, std::ios::binary);
      // A refused open is not counted as a read or as a partial file; the loop just tries again.
      if (!in.is_open()) continue;
      std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Any of the eight whole texts is fine, since which writer came last is not fixed.
      if (!whole.contains(seen)) ++partial;
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 25; ++round) {
        // The writers start at different texts and go round the list: writer 3 in round 6 writes
        // text 9 % 8 = 1. They therefore keep competing with different contents. Failures are only
        // counted here and checked after the threads have ended.
        if (!write(texts[static_cast<std::size_t>((w + round) % 8)])) ++failures;
      }
    });
  }
  // The writers are joined before the flag is set, so the reader watches until the last write is
  // over. The reader is joined before its counters are checked, and a std::thread destroyed
  // unjoined would end the program.
  for (auto& writer : writers) writer.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";
  // Without a single finished read, the count of partial files would be 0 and prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(whole.contains(read_file(lua)));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"QuorvelProgress.toc", "QuorvelProgress.lua"}));
}

// --- the record of the folder -------------------------------------------------------------------

TEST(RememberProgressFolder, RecordsThePathOnlyWhenItChanges) {
  TempFolder temp;
  const fs::path data = temp / "data" / "net.quorvel.uploader";
  const fs::path record = data / "progress-folder.txt";
  TestContext app;
  app.set_data_folder(data);

  // No folder was written, so there is nothing to record and no empty file is made.
  remember_progress_folder(app, std::nullopt);
  EXPECT_FALSE(fs::exists(record));

  const fs::path first = temp / "game" / "Interface" / "AddOns" / "QuorvelProgress";
  remember_progress_folder(app, first);
  // The record is the bare path, so a reader can use its whole text without trimming.
  EXPECT_EQ(read_file(record), first.string());  // no line end

  // Whole seconds: the time a file system keeps may be coarser than the clock's.
  const auto old_time = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(48));
  fs::last_write_time(record, old_time);
  // Works as in the test of unchanged files: the old time and the shared inode both show whether
  // the record was replaced by the second call.
  fs::create_hard_link(record, temp / "link");
  remember_progress_folder(app, first);
  EXPECT_EQ(fs::last_write_time(record), old_time);
  EXPECT_TRUE(fs::equivalent(record, temp / "link"));

  TestContext nowhere;
  remember_progress_folder(nowhere, first);  // no app data folder: nothing, no message

  // A record that cannot be written is no failure either.
  fs::remove(record);
  // A folder that is not empty stands where the record belongs, so the write cannot succeed. The
  // call must return normally and leave it there, because the record is only a convenience for the
  // caller.
  fs::create_directories(record / "inside");
  remember_progress_folder(app, first);
  EXPECT_TRUE(fs::is_directory(record));
}

}  // namespace
}  // namespace quorvel::game
