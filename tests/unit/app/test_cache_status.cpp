// The cache status served from memory: while every cache file keeps its size, time and inode the
// caches are not read again; any such change, a file that comes or goes, another locale folder or
// another game folder gives the answer worked out afresh, byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/status_commands.hpp"
#include "support/cache_tests.hpp"
#include "support/faulty_files.hpp"
#include "support/scratch.hpp"
#include "support/test_context.hpp"
#include "support/wdb_writer.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using test::ByteString;

// The system's files, counting what is opened for reading; `on_open` runs before each open.
class CountingFiles final : public platform::Files {
 public:
  int opened = 0;
  std::function<void(const fs::path&)> on_open;

  std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> open_for_reading(const fs::path& path,
                                                                                      platform::Links links) override {
    // Counted before the attempt, so an open that fails counts as well.
    ++opened;
    // Runs before the real open, so a hook can change files between two reads of one status call.
    if (on_open) on_open(path);
    return real().open_for_reading(path, links);
  }
  std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> open_for_appending(
      const fs::path& path, platform::FileAccess access) override {
    return real().open_for_appending(path, access);
  }
  std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> create_beside(const fs::path& target,
                                                                                   platform::FileAccess access,
                                                                                   fs::path& created) override {
    return real().create_beside(target, access, created);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override { return real().rename(from, to); }
  std::error_code remove(const fs::path& path) override { return real().remove(path); }
  void flush_folder(const fs::path& folder) override { real().flush_folder(folder); }
  // Looking up a file's status is not counted, nor is listing a folder: a status with 0 opens may
  // still check the files, but it has read none of their contents.
  std::expected<platform::FileInfo, std::error_code> status(const fs::path& path, platform::Links links) override {
    return real().status(path, links);
  }
  std::expected<fs::path, std::error_code> canonical(const fs::path& path) override { return real().canonical(path); }
  std::expected<std::vector<platform::FolderEntry>, std::error_code> list_folder(const fs::path& folder) override {
    return real().list_folder(folder);
  }

 private:
  static platform::Files& real() { return platform::system_files(); }
};

// A creature cache of the locale; names of one length give files of one size.
ByteString creature_cache(const std::string& name, std::size_t records = 1, const std::string& locale = "enUS") {
  test::WdbFilePlan plan;
  plan.magic = test::wdb_magic("creature");
  plan.locale = locale;
  test::CreaturePlan creature;
  creature.names[0] = name;
  // The records differ only in id. With "Defias Thug" a body is 73 bytes and a record 81, so one
  // record makes a file of 113 bytes and two make 194.
  for (std::uint32_t id = 1; id <= records; ++id) plan.records.push_back({id, test::write_creature_record(creature), {}});
  return test::write_wdb_file(plan);
}

ByteString quest_cache(const std::string& locale = "enUS") {
  test::WdbFilePlan plan;
  plan.magic = test::wdb_magic("quest");
  plan.locale = locale;
  // There are no records, so the file is 32 bytes in any four-letter locale.
  return test::write_wdb_file(plan);
}

ByteString update_cache() {
  test::UpdateCachePlan plan;
  plan.entries = {{0xABCD, 3, 1, test::bytes_of("row"), {}, "XFTH"}};
  return test::write_update_cache_file(plan);
}

void put(const fs::path& file, const ByteString& bytes) {
  test::write_file(file, std::string(bytes.begin(), bytes.end()));
}

class CacheStatusMemo : public testing::Test {
 protected:
  // Leaves an enUS folder with a quest cache without records and a creature cache with one; the
  // tests add to this set or change it.
  CacheStatusMemo() : root_(temp_ / "game" / "_forever_"), context_(1, 1) {
    context_.files = &files_;
    use_root(root_);
    put(wdb("enUS") / "questcache.wdb", quest_cache());
    put(wdb("enUS") / "creaturecache.wdb", creature_cache("Defias Thug"));
  }

  // Changes only the environment. The context stays the same, so an answer kept for the former
  // folder could wrongly come back here.
  void use_root(const fs::path& root) { context_.environment.set("QUORVEL_GAME_ROOT", root.string()); }
  fs::path wdb(const std::string& locale) const { return root_ / "Cache" / "WDB" / locale; }

  // The status and how many files it opened.
  std::pair<std::string, int> status() {
    // Reset on each call, so the number belongs to this status alone.
    files_.opened = 0;
    auto answer = game_cache_status(context_);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    // A failure is reported above and then shows up as an empty text.
    return {answer.value_or(""), files_.opened};
  }

  // The status a context that has never answered gives now.
  std::string fresh_status() {
    // Gets the same environment but not files_, so working out the expected answer does not
    // disturb the count of opens.
    test::TestContext fresh(1, 1);
    fresh.environment = context_.environment;
    auto answer = game_cache_status(fresh);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or("");
  }

  // The order of these members matters: root_ is built from temp_, and context_ points to files_,
  // which must therefore outlive it.
  test::TempFolder temp_;
  fs::path root_;
  CountingFiles files_;
  test::TestContext context_;
};

// The status of a small set of all four caches, byte for byte, digest included, from contexts that
// compress alone and with helpers: how the work is shared out never shows in the answer.
class CacheStatusOfASmallSet : public CacheStatusMemo, public testing::WithParamInterface<std::size_t> {};

// The expected counts follow from the files: 40 creatures from the cache that replaces the
// constructor's one, 0 for the two files without records, and 1 update entry. The build 64321 is
// the default of both file plans.
TEST_P(CacheStatusOfASmallSet, IsTheSameTextByteForByte) {
  test::WdbFilePlan objects;
  objects.magic = test::wdb_magic("gameobject");
  put(wdb("enUS") / "gameobjectcache.wdb", test::write_wdb_file(objects));
  put(wdb("enUS") / "creaturecache.wdb", creature_cache("Defias Thug", 40));
  put(root_ / "Cache" / "ADB" / "enUS" / "DBCache.bin", update_cache());
  test::TestContext context(GetParam(), GetParam());
  context.environment = context_.environment;
  const auto answer = game_cache_status(context);
  // Must end the test on failure, because the next line dereferences the answer.
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer,
            "{\"build\":64321,\"counts\":{\"creature\":40,\"gameobject\":0,\"quest\":0,\"updates\":1},"
            "\"locale\":\"enUS\",\"sha256\":\"3bcf753f88c086fc10c53b1c40cc5e91af8c82ec77933c987d389a3b0b42914e\"}");
}

INSTANTIATE_TEST_SUITE_P(ThreadCaps, CacheStatusOfASmallSet, testing::Values(std::size_t{1}, platform::kNoThreadCap));

TEST_F(CacheStatusMemo, AnUnchangedSetIsServedFromMemory) {
  const auto [first, first_opens] = status();
  // Each of the two caches must be opened at least once; the bound leaves open how often the
  // status opens a file.
  EXPECT_GE(first_opens, 2);
  for (int i = 0; i < 3; ++i) {
    const auto [again, opens] = status();
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(again, first);
  }
  // Shows that the remembered text is right, and not merely the same each time.
  EXPECT_EQ(first, fresh_status());
}

// Declared ahead because the two types need each other: Change takes the fixture in its callback,
// and the fixture takes Change as its parameter.
class CacheStatusChange;

// One way to alter the files. Each must cause a new read, even where new_answer is false and the
// text comes out the same.
struct Change {
  const char* name;
  // Whether the answer differs from the one before the change.
  bool new_answer;
  std::function<void(CacheStatusChange&)> apply;
};

// The public members are there for the callbacks in kChanges, which stand outside the class and
// cannot reach the protected ones.
class CacheStatusChange : public CacheStatusMemo, public testing::WithParamInterface<Change> {
 public:
  fs::path creatures() const { return wdb("enUS") / "creaturecache.wdb"; }
  fs::path root() const { return root_; }
  void use(const fs::path& root) { use_root(root); }
};

// The rows separate the signs of a change: the first changes the size, from 113 to 194 bytes, and
// the next ones keep the size and differ in time or inode.
const Change kChanges[] = {
    {"RewrittenWithAnotherSize", true, [](CacheStatusChange& c) { put(c.creatures(), creature_cache("Defias Thug", 2)); }},
    {"SameSizeAnotherTime", true,
     [](CacheStatusChange& c) {
       // Taken before the write, which sets a new time. The later time is set outright, because a
       // quick rewrite might get the same one on a file system with coarse times. "Thig" is as
       // long as "Thug", so the size stays.
       const auto time = fs::last_write_time(c.creatures());
       put(c.creatures(), creature_cache("Defias Thig"));
       fs::last_write_time(c.creatures(), time + std::chrono::seconds(3));
     }},
    {"SameSizeSameTimeReplacedByARename", true,
     [](CacheStatusChange& c) {
       const auto time = fs::last_write_time(c.creatures());
       // The new file exists beside the old one before the rename, so the two cannot share an
       // inode. With size and time made equal, the inode is all that gives the change away.
       const fs::path next = c.creatures().parent_path() / "creaturecache.wdb.new";
       put(next, creature_cache("Defias Thig"));
       fs::last_write_time(next, time);
       fs::rename(next, c.creatures());
     }},
    {"OnlyTouched", false,
     [](CacheStatusChange& c) {
       // The time moves back, so a check for newer files only would miss it. The bytes are the
       // same, hence the unchanged answer.
       fs::last_write_time(c.creatures(), fs::last_write_time(c.creatures()) - std::chrono::seconds(60));
     }},
    {"RemovedCache", true, [](CacheStatusChange& c) { fs::remove(c.creatures()); }},
    {"NewUpdateCache", true,
     [](CacheStatusChange& c) { put(c.root() / "Cache" / "ADB" / "enUS" / "DBCache.bin", update_cache()); }},
    {"AnotherLocaleFolderChosen", true,
     [](CacheStatusChange& c) {
       // Without enUS the listed folder is the one used.
       put(c.root() / "Cache" / "WDB" / "deDE" / "questcache.wdb", quest_cache("deDE"));
       fs::remove_all(c.root() / "Cache" / "WDB" / "enUS");
     }},
    {"AnotherGameFolder", true,
     [](CacheStatusChange& c) {
       const fs::path other = c.root().parent_path() / "other";
       // Copying a folder creates only its last level, so the parents must exist first.
       fs::create_directories(other / "Cache" / "WDB");
       fs::copy(c.creatures().parent_path(), other / "Cache" / "WDB" / "enUS", fs::copy_options::recursive);
       // Replaces the copied quest cache by one of the same 32 bytes in size but with another
       // locale in its header, as a plain copy would not make this folder's answer differ.
       put(other / "Cache" / "WDB" / "enUS" / "questcache.wdb", quest_cache("frFR"));
       c.use(other);
     }},
};

TEST_P(CacheStatusChange, IsNoticedAndWorkedOutAfresh) {
  const Change& change = GetParam();
  const auto [before, before_opens] = status();
  EXPECT_GT(before_opens, 0);
  // Proves that the answer was in memory before the change; without this the opens counted later
  // would say nothing about the change.
  EXPECT_EQ(status().second, 0);

  change.apply(*this);
  const auto [after, opens] = status();
  EXPECT_GT(opens, 0);
  EXPECT_EQ(after, fresh_status());
  // Checked apart from the opens: for OnlyTouched the files are read again and yet the text must
  // be equal.
  EXPECT_EQ(after != before, change.new_answer) << after;
  // The new answer is the one kept from now on.
  EXPECT_EQ(status(), std::make_pair(after, 0));
}

INSTANTIATE_TEST_SUITE_P(EachChange, CacheStatusChange, testing::ValuesIn(kChanges), test::CaseName());

TEST_F(CacheStatusMemo, AFileThatChangesAfterItWasReadIsReadAgainNextTime) {
  // The creature cache changes once it has been read, while the status is still being worked out.
  test::WdbFilePlan objects;
  objects.magic = test::wdb_magic("gameobject");
  put(wdb("enUS") / "gameobjectcache.wdb", test::write_wdb_file(objects));
  const fs::path creatures = wdb("enUS") / "creaturecache.wdb";
  // Limits the hook to one rewrite. If it wrote on every open of that file, the set would change
  // during each status and the last check could not find it settled.
  bool changed = false;
  files_.on_open = [&](const fs::path& path) {
    // Relies on the creature cache being read before the game-object cache. The rewrite from one
    // record to three then comes too late for the first answer but before that call returns.
    if (path.filename() == "gameobjectcache.wdb" && !changed) {
      changed = true;
      put(creatures, creature_cache("Defias Thug", 3));
    }
  };
  const auto [first, first_opens] = status();
  // Without this the test could go on although the hook never ran.
  ASSERT_TRUE(changed);
  const auto [second, second_opens] = status();
  EXPECT_GT(second_opens, 0);
  // The first answer still describes one creature. Had it been stored under the file's new size
  // and time, the second call would wrongly return it with 0 opens.
  EXPECT_NE(second, first);
  EXPECT_EQ(second, fresh_status());
  EXPECT_EQ(status(), std::make_pair(second, 0));
}

TEST_F(CacheStatusMemo, AFailureIsNeverKept) {
  const std::string no_folder = "The game has no cache folder yet; play a little first";
  const fs::path caches = root_ / "Cache";
  // Moved within the temporary folder and later moved back, so the files themselves are not
  // rewritten.
  fs::rename(caches, temp_ / "away");
  EXPECT_EQ(game_cache_status(context_), std::unexpected(no_folder));
  // Asked twice, so that a failure wrongly kept as an answer would show on the second call.
  EXPECT_EQ(game_cache_status(context_), std::unexpected(no_folder));
  fs::rename(temp_ / "away", caches);

  // A read that breaks off fails the call; the same files, unchanged, then give their answer.
  test::FaultyFiles faulty;
  faulty.fail_reads_after(10);
  context_.files = &faulty;
  EXPECT_EQ(game_cache_status(context_), std::unexpected(std::string("questcache.wdb is not readable")));
  // Puts the counting files back, so the next opens are counted, and before `faulty` goes out of
  // scope while context_ lives on.
  context_.files = &files_;
  const auto [answer, opens] = status();
  // The files have not changed since the failed call, so these opens show that it left nothing
  // behind to be served.
  EXPECT_GT(opens, 0);
  EXPECT_EQ(answer, fresh_status());
  EXPECT_EQ(status(), std::make_pair(answer, 0));
}

}  // namespace
}  // namespace quorvel::app
