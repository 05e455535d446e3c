/*
 * Builds cache folders under a scratch root, loads them with load_game_caches and checks which
 * files come back, in which order and form, and with which error. The record caches of one locale
 * folder are the core: without them the load fails, and one that is unreadable or invalid fails
 * the whole call. The update cache is an extra that is silently left out when it cannot be used.
 * Loading reads and announces the files first and checks them afterwards, and several tests pin
 * that order. The last tests cover the separate sorting of combat-log rows by name.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "collection/updates.hpp"
#include "collection/wdb.hpp"
#include "game/caches.hpp"
#include "support/cache_tests.hpp"
#include "support/faulty_files.hpp"
#include "support/game_caches_fixture.hpp"
#include "support/scratch.hpp"
#include "support/wdb_writer.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::collection::ByteString;
using quorvel::collection::Json;
using quorvel::game::compare_by_name;
using quorvel::game::GameCacheFile;
using quorvel::game::load_game_caches;
using quorvel::game::sort_combat_logs_by_name;
using namespace quorvel::test;

TEST_F(GameCaches, EveryCacheInTheOrderOfTheTable) {
  const ByteString quest = record_cache("quest");
  const ByteString creature = record_cache("creature");
  const ByteString gameobject = record_cache("gameobject");
  const ByteString updates = update_cache_file();
  // Written in another order than the expected one, so the result cannot merely follow the order
  // of creation.
  write(wdb("enUS") / "gameobjectcache.wdb", gameobject);
  write(wdb("enUS") / "creaturecache.wdb", creature);
  write(wdb("enUS") / "questcache.wdb", quest);
  write(adb("enUS") / "DBCache.bin", updates);

  auto found = load_game_caches(root_, quorvel::platform::system_files());
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(kinds(*found), (std::vector<std::string>{"quest", "creature", "gameobject", "updates"}));
  EXPECT_EQ((*found)[0].bytes, quest);
  EXPECT_EQ((*found)[0].document, *quorvel::collection::wdb_to_json(quest));
  EXPECT_EQ((*found)[1].document["records"][0]["name"], "Defias Thug");
  EXPECT_EQ((*found)[2].bytes, gameobject);
  // The update cache is handed out compacted, and its document is made from the compacted bytes.
  // The check that these differ from the file keeps the test honest: were there nothing to drop,
  // the comparison before it would hold without compacting.
  const ByteString compact = *quorvel::collection::compact_update_cache(updates);
  EXPECT_EQ((*found)[3].bytes, compact);
  EXPECT_NE(compact, updates);
  EXPECT_EQ((*found)[3].document, *quorvel::collection::update_cache_to_json(compact));
}

// Every file is told as soon as its bytes are known, in the table's order and before any is
// checked, the ones the load gives exactly as it gives them; a file that is then refused, or left
// out, was told all the same.
TEST_F(GameCaches, EachFileIsToldWithTheBytesItIsGivenWith) {
  write(wdb("enUS") / "questcache.wdb", record_cache("quest"));
  write(wdb("enUS") / "creaturecache.wdb", record_cache("creature"));
  // Its build is one higher than that of the record caches, so the load drops it, but only after
  // it was announced.
  write(adb("enUS") / "DBCache.bin", update_cache_file(kBuild + 1));
  std::vector<std::pair<std::string, ByteString>> told;
  auto tell = [&](const std::string& kind, quorvel::collection::ByteView bytes) {
    // The callback gets a view that owns nothing, so the bytes are copied to be compared after the
    // load.
    told.emplace_back(kind, ByteString(bytes.begin(), bytes.end()));
  };
  auto found = load_game_caches(root_, quorvel::platform::system_files(), tell);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(kinds(*found), (std::vector<std::string>{"quest", "creature"}));
  ASSERT_EQ(told.size(), 3U);
  // Runs over the two files that were returned; the third announcement, the update cache, has no
  // counterpart there.
  for (std::size_t i = 0; i < found->size(); ++i) {
    EXPECT_EQ(told[i].first, (*found)[i].kind);
    EXPECT_EQ(told[i].second, (*found)[i].bytes);
  }
  // The update cache of another build is left out, after it was told in its compacted form.
  EXPECT_EQ(told[2].first, "updates");
  EXPECT_EQ(told[2].second, *quorvel::collection::compact_update_cache(update_cache_file(kBuild + 1)));

  told.clear();
  // A sound quest cache under the game-object name. It is announced with its bytes, and so is the
  // update cache after it, before the check of the kind fails the call: four announcements and no
  // result.
  write(wdb("enUS") / "gameobjectcache.wdb", record_cache("quest"));
  EXPECT_EQ(error_of(load_game_caches(root_, quorvel::platform::system_files(), tell)),
            "gameobjectcache.wdb is not a gameobject cache");
  ASSERT_EQ(told.size(), 4U);
  EXPECT_EQ(told[2].first, "gameobject");
  EXPECT_EQ(told[2].second, record_cache("quest"));
  EXPECT_EQ(told[3].first, "updates");
}

TEST_F(GameCaches, WithoutAnyCacheFolder) {
  EXPECT_EQ(error_of(load_game_caches(root_, quorvel::platform::system_files())), kNoCacheFolder);
  // A missing root, an empty WDB folder and one without locale folders give the same answer as no
  // cache folder at all.
  EXPECT_EQ(error_of(load_game_caches(root_ / "missing", quorvel::platform::system_files())), kNoCacheFolder);
  fs::create_directories(root_ / "Cache" / "WDB");
  EXPECT_EQ(error_of(load_game_caches(root_, quorvel::platform::system_files())), kNoCacheFolder);
  // Files beside the locale folders are no locale folder.
  write(root_ / "Cache" / "WDB" / "questcache.wdb", record_cache("quest"));
  // A plain file with the name of the preferred locale must not be taken for its folder.
  write(root_ / "Cache" / "WDB" / "enUS", record_cache("quest"));
  EXPECT_EQ(error_of(load_game_caches(root_, quorvel::platform::system_files())), kNoCacheFolder);
}

TEST_F(GameCaches, EnUsIsChosenOverOtherLocales) {
  // The other locale has a quest cache and an update cache that enUS lacks. Neither may fill the
  // gap: one locale is chosen and nothing is mixed in from another.
  write(wdb("deDE") / "questcache.wdb", record_cache("quest"));
  write(wdb("enUS") / "creaturecache.wdb", record_cache("creature"));
  write(adb("deDE") / "DBCache.bin", update_cache_file());
  auto found = load_game_caches(root_, quorvel::platform::system_files());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(kinds(*found), std::vector<std::string>{"creature"});
}

TEST_F(GameCaches, AnEmptyEnUsFolderHasNoFallback) {
  // The folder's existence decides the choice, not its contents. Hence the error is the one for a
  // missing record cache, not the one for a missing folder, although deDE has a usable file.
  fs::create_directories(wdb("enUS"));
  write(wdb("deDE") / "questcache.wdb", record_cache("quest"));
  EXPECT_EQ(error_of(load_game_caches(root_, quorvel::platform::system_files())), kNoRecordCache);
}

TEST_F(GameCaches, WithoutEnUsTheListedFolderAndItsUpdateCacheAreUsed) {
  write(root_ / "Cache" / "WDB" / "readme.txt", bytes_of("not a folder"));
  write(wdb("frFR") / "creaturecache.wdb", record_cache("creature"));
  write(adb("frFR") / "DBCache.bin", update_cache_file());
  // This one belongs to a locale that was not chosen, and its build differs from the other's. The
  // build checked at the end therefore shows that the update cache of frFR was used.
  write(adb("enUS") / "DBCache.bin", update_cache_file(kBuild + 1));
  auto found = load_game_caches(root_, quorvel::platform::system_files());
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(kinds(*found), (std::vector<std::string>{"creature", "updates"}));
  EXPECT_EQ((*found)[1].document["build"], kBuild);
}

TEST_F(GameCaches, UpdateCacheIsLeftOutWhenItCannotBeUsed) {
  write(wdb("enUS") / "creaturecache.wdb", record_cache("creature"));
  // The two record caches disagree about the build. The creature cache comes first in the table,
  // so its build counts, and an update cache that matches only the game objects is left out.
  write(wdb("enUS") / "gameobjectcache.wdb", record_cache("gameobject", kBuild + 5));

  // Compared with the first record cache found, not with any other.
  write(adb("enUS") / "DBCache.bin", update_cache_file(kBuild + 5));
  auto found = load_game_caches(root_, quorvel::platform::system_files());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(kinds(*found), (std::vector<std::string>{"creature", "gameobject"}));

  UpdateCachePlan no_updates;
  // The build matches the creature cache, so it is not the build check that leaves this file out.
  no_updates.build = kBuild;
  no_updates.entries = {{0xDF2F53CF, 1, 1, bytes_of("x"), {}, "XFTH"}};
  for (const ByteString& bytes : {write_update_cache_file(no_updates), bytes_of("garbage"), ByteString{}}) {
    write(adb("enUS") / "DBCache.bin", bytes);
    found = load_game_caches(root_, quorvel::platform::system_files());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(kinds(*found), (std::vector<std::string>{"creature", "gameobject"}));
  }

  // The file has to go first, as a folder cannot be created over it. An update cache that cannot
  // be read is skipped like an invalid one, whereas an unreadable record cache fails the call.
  fs::remove(adb("enUS") / "DBCache.bin");
  fs::create_directories(adb("enUS") / "DBCache.bin");
  found = load_game_caches(root_, quorvel::platform::system_files());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(kinds(*found), (std::vector<std::string>{"creature", "gameobject"}));
}

TEST_F(GameCaches, AnUpdateCacheOneByteOverItsCapIsLeftOut) {
  write(wdb("enUS") / "questcache.wdb", record_cache("quest"));
  // The first size tests the exact limit, the second, 2 to the 40th bytes or one tebibyte, is far
  // too large to be read into memory before it is refused.
  for (std::uintmax_t size : {std::uintmax_t{quorvel::collection::kMaxUpdateCacheBytes} + 1, std::uintmax_t{1} << 40}) {
    write_sparse(adb("enUS") / "DBCache.bin", update_cache_file(), size);
    auto found = load_game_caches(root_, quorvel::platform::system_files());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(kinds(*found), std::vector<std::string>{"quest"}) << size;
  }
}

TEST_F(GameCaches, ARecordCacheOverItsCapFailsTheCall) {
  write(wdb("enUS") / "questcache.wdb", record_cache("quest"));
  // The quest cache beside it is valid, yet the call fails: an oversized record cache is an error,
  // unlike an oversized update cache.
  write_sparse(wdb("enUS") / "gameobjectcache.wdb", record_cache("gameobject"), std::uintmax_t{1} << 40);
  EXPECT_EQ(error_of(load_game_caches(root_, quorvel::platform::system_files())), "gameobjectcache.wdb: not a cache file of a plausible size");

  // Exactly one byte over the largest accepted size fails the same way.
  write_sparse(wdb("enUS") / "gameobjectcache.wdb", record_cache("gameobject"),
               quorvel::collection::kMaxRecordCacheBytes + 1);
  EXPECT_EQ(error_of(load_game_caches(root_, quorvel::platform::system_files())), "gameobjectcache.wdb: not a cache file of a plausible size");
}

// The bytes to store under a record cache's file name and the exact message the load must give for
// them.
struct BrokenCache {
  const char* name;
  const char* file;
  ByteString bytes;
  std::string message;
};

void PrintTo(const BrokenCache& c, std::ostream* os) { *os << c.name; }

// GameCaches is already a test fixture, so only the parameter interface is added. TestWithParam
// would bring in testing::Test a second time and make its members ambiguous.
class GameCacheFailures : public GameCaches, public testing::WithParamInterface<BrokenCache> {};

TEST_P(GameCacheFailures, FailTheWholeCall) {
  // A valid cache stands beside the broken one, so the failure shows that the broken file is not
  // just skipped.
  write(wdb("enUS") / "creaturecache.wdb", record_cache("creature"));
  write(wdb("enUS") / GetParam().file, GetParam().bytes);
  EXPECT_EQ(error_of(load_game_caches(root_, quorvel::platform::system_files())), GetParam().message);
}

ByteString with_bad_magic(ByteString file) {
  // Changes one byte and leaves the size alone, so the magic is what gets refused. The file must
  // not be empty.
  file[0] = 'Z';
  return file;
}

// The messages have two forms. A sound cache of the wrong kind "is not a ... cache", while an
// error from the container reader follows the file name and a colon. The four-byte file is refused
// for its size before its magic is looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, GameCacheFailures,
    testing::Values(
        BrokenCache{"quest_holds_creatures", "questcache.wdb", record_cache("creature"),
                    "questcache.wdb is not a quest cache"},
        BrokenCache{"gameobject_holds_npcs", "gameobjectcache.wdb", record_cache("npc"),
                    "gameobjectcache.wdb is not a gameobject cache"},
        BrokenCache{"quest_bad_magic", "questcache.wdb", with_bad_magic(record_cache("quest")),
                    "questcache.wdb: unknown cache magic"},
        BrokenCache{"gameobject_too_short", "gameobjectcache.wdb", bytes_of("BOGW"),
                    "gameobjectcache.wdb: not a cache file of a plausible size"}),
    CaseName());

TEST_F(GameCaches, ARecordCacheThatCannotBeReadFailsTheCall) {
  write(wdb("enUS") / "creaturecache.wdb", record_cache("creature"));
  // A folder opens for reading here, and then every read fails.
  fs::create_directories(wdb("enUS") / "questcache.wdb");
  EXPECT_EQ(error_of(load_game_caches(root_, quorvel::platform::system_files())), "questcache.wdb is not readable");
}

// Each file is read before any is checked, and the answer is still the first failure in the table's
// order; reading stops at a file that cannot be read, so nothing after it, the update cache
// included, is read.
TEST_F(GameCaches, TheFirstFailureInTheTablesOrderIsTheAnswer) {
  struct Case {
    const char* refused;
    const char* unreadable;
    std::string message;
    std::vector<std::string> told;
  };
  // In the first case the creature cache fails to be read before the quest cache is checked, yet
  // the quest error is the answer because it stands earlier in the table. In the second the
  // reading stops at the creature cache, so the bad game-object cache behind it is not even
  // announced. In the third the creature cache is announced and refused, which outranks the
  // unreadable file after it.
  const Case cases[] = {
      {"questcache.wdb", "creaturecache.wdb", "questcache.wdb is not a quest cache", {"quest"}},
      {"gameobjectcache.wdb", "creaturecache.wdb", "creaturecache.wdb is not readable", {"quest"}},
      {"creaturecache.wdb", "gameobjectcache.wdb", "creaturecache.wdb is not a creature cache", {"quest", "creature"}},
  };
  for (const Case& c : cases) {
    // The previous case left a folder where a cache file belongs, and that file could not be
    // written again over it.
    fs::remove_all(root_ / "Cache");
    write(wdb("enUS") / "questcache.wdb", record_cache("quest"));
    write(wdb("enUS") / "creaturecache.wdb", record_cache("creature"));
    write(wdb("enUS") / "gameobjectcache.wdb", record_cache("gameobject"));
    write(adb("enUS") / "DBCache.bin", update_cache_file());
    // A sound cache of another kind: it can be read and announced, and is refused only when it is
    // checked.
    write(wdb("enUS") / c.refused, record_cache("npc"));
    // A folder opens for reading here, and then every read fails.
    fs::remove(wdb("enUS") / c.unreadable);
    fs::create_directories(wdb("enUS") / c.unreadable);
    std::vector<std::string> told;
    auto tell = [&](const std::string& kind, quorvel::collection::ByteView) { told.push_back(kind); };
    EXPECT_EQ(error_of(load_game_caches(root_, quorvel::platform::system_files(), tell)), c.message) << c.refused;
    EXPECT_EQ(told, c.told) << c.refused;
  }
}

// ---- Combat-log listing order ----

TEST(CombatLogOrder, RowsSortByNameAsBytes) {
  const Json b = {{"name", "b"}, {"size", 1}};
  const Json unnamed = {{"size", 2}};
  const Json a = {{"name", "a"}, {"size", 3}};
  EXPECT_EQ(sort_combat_logs_by_name({b, unnamed, a}), (std::vector<Json>{unnamed, a, b}));

  // A name that is not text, and a row that is not an object, sort as the empty text.
  const Json numeric = {{"name", 5}};
  const Json not_an_object = Json::array({"zzz"});
  // Both odd rows count as the empty text, so they come before "a" and keep the order in which
  // they were given.
  EXPECT_EQ(sort_combat_logs_by_name({a, numeric, not_an_object}), (std::vector<Json>{numeric, not_an_object, a}));

  // A prefix first; bytes compare unsigned, so a multi-byte letter follows every ASCII one.
  const Json prefix = {{"name", "WoWCombatLog"}};
  const Json longer = {{"name", "WoWCombatLog-2024"}};
  const Json accented = {{"name", "\xC3\xA9"}};
  // The tilde is 0x7E and the accented letter starts with 0xC3. Compared as signed chars, 0xC3
  // would be -61 and sort before both.
  const Json last_ascii = {{"name", "~"}};
  EXPECT_EQ(sort_combat_logs_by_name({accented, longer, last_ascii, prefix}),
            (std::vector<Json>{prefix, longer, last_ascii, accented}));
}

TEST(CombatLogOrder, EqualNamesKeepTheirOrder) {
  std::vector<Json> rows;
  // Even sizes get the name "x" and odd ones "a", so the size records each row's original place.
  // Forty rows matter: common sort implementations handle very short ranges by insertion, which
  // keeps equal rows in order even when the sort as a whole does not.
  for (int i = 0; i < 40; ++i) rows.push_back({{"name", i % 2 == 0 ? "x" : "a"}, {"size", i}});
  const std::vector<Json> sorted = sort_combat_logs_by_name(rows);
  // The first half must be the "a" rows with sizes 1, 3, 5 up to 39, the second the "x" rows with
  // 0, 2, 4 up to 38.
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(sorted[i]["size"], 2 * i + 1);
    EXPECT_EQ(sorted[20 + i]["size"], 2 * i);
  }
  // Equal names compare false both ways. The standard sorts require such a strict order, and a
  // comparison that also held for equal names would make their behaviour undefined.
  EXPECT_FALSE(compare_by_name(rows[0], rows[2]));
  EXPECT_FALSE(compare_by_name(rows[2], rows[0]));
  EXPECT_TRUE(compare_by_name(rows[1], rows[0]));
}

}  // namespace
