// The file module: bounded reads of outside files, whole replacement, append with read-back,
// metadata, listing, containment, the instance lock and big-stack threads, on every system. What
// needs links, permissions, named pipes or a file-size limit is in test_file_posix.cpp.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/file.hpp"
#include "platform/instance_lock.hpp"
#include "platform/thread.hpp"
#include "support/faulty_files.hpp"
#include "support/file_fixtures.hpp"
#include "support/link_swapper.hpp"
#include "support/scratch.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FaultyFiles;
using test::read_file;
using test::TempFolder;
using test::write_file;

// ---- Bounded reads --------------------------------------------------------------------------------

TEST_F(BoundedRead, ARegularFileIsReadUpToItsLimit) {
  const fs::path file = text_file();
  EXPECT_EQ(files_.read_whole(file, 5).value(), "hello");
  EXPECT_EQ(files_.read_whole(file, 1000).value(), "hello");
  // The limit is inclusive: five bytes fit a limit of 5, but a limit of 4 refuses the file instead
  // of cutting it. A prefix read is the one that cuts.
  EXPECT_EQ(files_.read_whole(file, 4).error().kind, ReadFailure::kTooLarge);
  EXPECT_EQ(files_.read_prefix(file, 3).value(), "hel");
  EXPECT_EQ(files_.read_prefix(file, 0).value(), "");
  EXPECT_EQ(files_.read_prefix_bytes(file, 2).value(), (std::vector<std::uint8_t>{'h', 'e'}));
  write_file(temp_ / "empty", "");
  // An empty file fits a limit of 0, so it gives empty text and not a too-large failure.
  EXPECT_EQ(files_.read_whole(temp_ / "empty", 0).value(), "");
}

TEST_F(BoundedRead, ALargeFileCostsNoMoreThanTheLimit) {
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  write_file(temp_ / "big", big);
  FaultyFiles counting;
  // One byte past a full MiB, so a reader that works in round blocks has to shorten its last one
  // to stop at 1048577 of the 3145745 bytes.
  const std::size_t limit = 1024 * 1024 + 1;
  EXPECT_EQ(counting.read_prefix(temp_ / "big", limit).value(), big.substr(0, limit));
  // Checked right after the prefix read: it shows that the rest of the file was not read and then
  // thrown away.
  EXPECT_EQ(counting.bytes_read(), limit);
  EXPECT_EQ(counting.read_whole(temp_ / "big", big.size() - 1).error().kind, ReadFailure::kTooLarge);
  EXPECT_EQ(counting.read_whole(temp_ / "big", big.size()).value(), big);
}

TEST_F(BoundedRead, NothingOrAFolderIsNamedForTheCaller) {
  fs::create_directories(temp_ / "folder");
  write_file(temp_ / "a-file", "x");
  EXPECT_EQ(files_.read_whole(temp_ / "missing", 100).error().kind, ReadFailure::kMissing);
  // A path that goes through a regular file counts as missing, the same as a name that does not
  // exist.
  EXPECT_EQ(files_.read_whole(temp_ / "a-file" / "below", 100).error().kind, ReadFailure::kMissing);
  EXPECT_EQ(files_.read_whole(temp_ / "folder", 100).error().kind, ReadFailure::kNotRegular);
  EXPECT_EQ(files_.open_regular(temp_ / "folder").error().kind, ReadFailure::kNotRegular);
}

TEST_F(BoundedRead, AReadThatBreaksOffIsAReadFailure) {
  const fs::path file = text_file();
  // Fails at the first byte, then after two of the five. The second case shows that a partial "he"
  // is not handed back as if it were the whole file.
  for (std::size_t after : {0u, 2u}) {
    FaultyFiles faulty;
    faulty.fail_reads_after(after);
    auto read = faulty.read_whole(file, 100);
    ASSERT_FALSE(read) << after;
    EXPECT_EQ(read.error().kind, ReadFailure::kReadFailed);
    EXPECT_TRUE(read.error().code);
  }
  FaultyFiles metadata;
  metadata.fail_metadata();
  // A failure to get metadata is reported as a failed open, which keeps it apart from a read that
  // broke off.
  EXPECT_EQ(metadata.read_whole(file, 100).error().kind, ReadFailure::kOpenFailed);
}

// ---- Whole replacement ------------------------------------------------------------------------------

TEST(ReplaceWhole, AFailedWriteOrFlushLeavesTheOldFileAndNoTrace) {
  TempFolder temp;
  const fs::path target = temp / "game-folder.txt";
  const std::string bytes(100000, 'n');
  // The write fails before the first byte, then after 70000 of the 100000, then at the flush. The
  // old text must survive all three, so the new bytes cannot go straight into the target.
  for (int failure = 0; failure < 3; ++failure) {
    write_file(target, "old text");
    FaultyFiles faulty;
    if (failure == 0) faulty.fail_writes_after(0);
    if (failure == 1) faulty.fail_writes_after(70000);
    if (failure == 2) faulty.fail_flushes();
    auto replaced = faulty.replace_whole(target, bytes, FileAccess::kOwnerOnly);
    ASSERT_FALSE(replaced) << failure;
    EXPECT_TRUE(replaced.error()) << failure;
    EXPECT_EQ(read_file(target), "old text") << failure;
    // The target is the one entry left: the partly written file beside it was removed on failure.
    EXPECT_EQ(entries_in(temp.path()), 1u) << failure;
  }
}

// The leftovers of writes that a kill stopped before their rename go; everything else stays.
TEST(ReplaceWhole, LeftoversOfInterruptedWritesAreRemovedAndNothingElse) {
  TempFolder temp;
  const fs::path target = temp / "settings";
  write_file(target, "old");
  std::vector<fs::path> leftovers;
  for (int i = 0; i < 3; ++i) {
    fs::path created;
    // Stops where a killed write would: the file beside the target is made and filled, but not
    // renamed over it. The call reports the name it chose through the last argument.
    auto file = system_files().create_beside(target, FileAccess::kOwnerOnly, created);
    ASSERT_TRUE(file);
    // write_all returns an error code, so false means that the write succeeded.
    ASSERT_FALSE(write_all(**file, "half"));
    leftovers.push_back(created);
  }
  write_file(temp / "elsewhere", "kept");
  // Near misses of a leftover's name: a suffix of three or seven characters, one of six with a
  // dash in it, no leading dot, and another target's name. The target itself is in the list too.
  const std::vector<std::string> kept_names = {"settings", ".settings.abc", ".settings.abcdefg", ".settings.abc-ef",
                                               "settings.abcdef", ".other.abcdef", "elsewhere"};
  for (const std::string& name : kept_names) {
    if (!fs::exists(temp / name)) write_file(temp / name, "kept");
  }
  // The suffix here is six plain letters, so it is being a folder that keeps this entry.
  fs::create_directories(temp / ".settings.folder");

  system_files().remove_leftovers_of(target);
  for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
  EXPECT_EQ(read_file(target), "old");
  for (const std::string& name : kept_names) EXPECT_TRUE(fs::exists(temp / name)) << name;
  EXPECT_TRUE(fs::is_directory(temp / ".settings.folder"));
  EXPECT_EQ(read_file(temp / "elsewhere"), "kept");
  // The seven kept names plus the folder make eight entries.
  EXPECT_EQ(entries_in(temp.path()), kept_names.size() + 1);
  // Nothing beside a target in a folder that is not there.
  system_files().remove_leftovers_of(temp / "missing" / "settings");
}

// ---- Append with read-back --------------------------------------------------------------------------

TEST_F(AppendReadBack, AppendsAfterWhatIsThere) {
  ASSERT_TRUE(system_files().append_and_read_back(log(), "one\n", FileAccess::kOwnerOnly));
  EXPECT_EQ(read_file(log()), "one\n");
  write_file(log(), "hand written");
  ASSERT_TRUE(system_files().append_and_read_back(log(), "two\n", FileAccess::kOwnerOnly));
  // The append adds no line break of its own. The old text did not end in one, so the new line
  // continues it.
  EXPECT_EQ(read_file(log()), "hand writtentwo\n");
}

TEST_F(AppendReadBack, EachStepFailsOnItsOwn) {
  struct Case {
    const char* name;
    void (*arrange)(FaultyFiles&);
    AppendFailure step;
    std::string left;  // what the file holds afterwards
  };
  // A failed write leaves the old contents even when it broke off halfway: in the row that fails
  // after 3 bytes, the file still ends up as "old\n". From the flush onwards the new line stays in
  // the file although the call fails, so a caller must not take a failure to mean that nothing was
  // appended.
  const Case cases[] = {
      {"metadata", [](FaultyFiles& f) { f.fail_metadata(); }, AppendFailure::kMetadata, "old\n"},
      {"write", [](FaultyFiles& f) { f.fail_writes_after(0); }, AppendFailure::kWrite, "old\n"},
      {"write_halfway", [](FaultyFiles& f) { f.fail_writes_after(3); }, AppendFailure::kWrite, "old\n"},
      {"flush", [](FaultyFiles& f) { f.fail_flushes(); }, AppendFailure::kWrite, "old\nnew line\n"},
      {"read_back", [](FaultyFiles& f) { f.fail_reads_after(0); }, AppendFailure::kReadBack, "old\nnew line\n"},
      {"read_back_short", [](FaultyFiles& f) { f.fail_reads_after(4); }, AppendFailure::kReadBack, "old\nnew line\n"},
      {"garbled", [](FaultyFiles& f) { f.garble_reads(); }, AppendFailure::kMismatch, "old\nnew line\n"},
  };
  for (const Case& c : cases) {
    // Restores the starting text, since some cases leave their line behind. The fault injector is
    // also new for each case, so one case's fault does not carry into the next.
    write_file(log(), "old\n");
    FaultyFiles faulty;
    c.arrange(faulty);
    auto appended = faulty.append_and_read_back(log(), "new line\n", FileAccess::kOwnerOnly);
    ASSERT_FALSE(appended) << c.name;
    EXPECT_EQ(appended.error().step, c.step) << c.name;
    EXPECT_EQ(read_file(log()), c.left) << c.name;
  }
}

TEST_F(AppendReadBack, AFolderIsNotAppendedTo) {
  fs::create_directories(log());
  // A folder at the log's path is turned away at the open step, before anything is written.
  EXPECT_EQ(system_files().append_and_read_back(log(), "x\n", FileAccess::kOwnerOnly).error().step, AppendFailure::kOpen);
}

// ---- Metadata, listing, containment -----------------------------------------------------------------

TEST(FileStatus, GivesTheKindSizeAndTimeOfAFile) {
  TempFolder temp;
  write_file(temp / "file", "12345");
  fs::create_directories(temp / "folder");
  // An hour in the past, so a status that gave the current time instead of the file's own would
  // not match.
  const auto when = fs::file_time_type::clock::now() - 3600s;
  fs::last_write_time(temp / "file", when);
  // The file clock may count from a different epoch than the system clock, so the time is
  // converted before it is cut to whole seconds.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(when).time_since_epoch());
  // With no link at the path, both modes must give the same answer.
  for (const Links links : {Links::kFollow, Links::kRefuse}) {
    auto file = system_files().status(temp / "file", links);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, FileKind::kRegular);
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(file->modified_seconds, seconds.count());
    EXPECT_EQ(system_files().status(temp / "folder", links).value().kind, FileKind::kFolder);
  }
  EXPECT_NE(system_files().status(temp / "folder", Links::kFollow)->inode, system_files().status(temp / "file", Links::kFollow)->inode);
  EXPECT_FALSE(system_files().status(temp / "missing", Links::kFollow));
}

TEST(ListFolder, GivesEachEntryWithItsOwnKind) {
  TempFolder temp;
  write_file(temp / "log.txt", "abc");
  fs::create_directories(temp / "folder");
  auto entries = system_files().list_folder(temp.path());
  ASSERT_TRUE(entries);
  std::map<std::string, FileInfo> by_name;
  for (const auto& entry : *entries) by_name[entry.name.string()] = entry.info;
  // Checked before the lookups, because operator[] on the map would quietly add a missing name.
  // Two entries also means that "." and ".." are not listed.
  ASSERT_EQ(by_name.size(), 2u);
  EXPECT_EQ(by_name["log.txt"].kind, FileKind::kRegular);
  EXPECT_EQ(by_name["log.txt"].size, 3u);
  EXPECT_EQ(by_name["folder"].kind, FileKind::kFolder);
  EXPECT_FALSE(system_files().list_folder(temp / "missing"));
  EXPECT_FALSE(system_files().list_folder(temp / "log.txt"));
}

// What is at a path, asked without following a link there unless the caller says so.
TEST(RemoveTree, RemovesAFolderWithEverythingInIt) {
  TempFolder temp;
  write_file(temp / "tree" / "a.txt", "a");
  write_file(temp / "tree" / "inner" / "b.txt", "b");
  fs::create_directories(temp / "tree" / "inner" / "empty");
  write_file(temp / "kept.txt", "kept");
  EXPECT_EQ(system_files().remove_tree(temp / "tree"), std::error_code());
  EXPECT_FALSE(fs::exists(temp / "tree"));
  // A single file is accepted as well as a folder.
  EXPECT_EQ(system_files().remove_tree(temp / "kept.txt"), std::error_code());
  EXPECT_EQ(entries_in(temp.path()), 0u);
  // Nothing there is nothing to do.
  EXPECT_EQ(system_files().remove_tree(temp / "tree"), std::error_code());
}

// An open folder's primitives, and a new file made in it after it is moved and another folder
// takes its name: the file is in the folder that was opened.
TEST(OpenFolder, WorksInTheFolderItOpenedWhereverItWasMoved) {
  TempFolder temp;
  write_file(temp / "made" / "old.txt", "old");
  fs::create_directories(temp / "made" / "inner");
  auto folder = system_files().open_folder(temp / "made");
  ASSERT_TRUE(folder) << folder.error().message();
  auto replaced = system_files().replace_whole_in(**folder, "new.txt", "new", FileAccess::kEveryoneReads);
  ASSERT_TRUE(replaced) << replaced.error().message();
  // The name now exists, so this call replaces a file where the one before it created one.
  ASSERT_TRUE(system_files().replace_whole_in(**folder, "new.txt", "newer", FileAccess::kEveryoneReads));
  EXPECT_EQ((*folder)->rename("new.txt", "renamed.txt"), std::error_code());
  auto renamed = (*folder)->status("renamed.txt");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->kind, FileKind::kRegular);
  EXPECT_EQ((*folder)->remove("old.txt"), std::error_code());
  // The two removals are strict about kind: remove refuses a folder and remove_folder refuses a
  // file. Comparing with std::errc keeps the check independent of each system's own error numbers.
  EXPECT_EQ((*folder)->remove("inner"), std::errc::is_a_directory);
  EXPECT_EQ((*folder)->remove_folder("inner"), std::error_code());
  EXPECT_EQ((*folder)->remove_folder("renamed.txt"), std::errc::not_a_directory);
  // Only a folder is opened as one.
  EXPECT_EQ(system_files().open_folder(temp / "made" / "renamed.txt").error(), std::errc::not_a_directory);
  EXPECT_EQ((*folder)->open_folder("renamed.txt").error(), std::errc::not_a_directory);
  EXPECT_FALSE(system_files().open_folder(temp / "missing"));

  // (Wine, unlike Windows, then refuses to open or rename an entry of the moved folder through it:
  // what the program does there fails, and nothing goes elsewhere either.)
  fs::rename(temp / "made", temp / "moved");
  // A decoy under the old name: code that went back to the path instead of the open folder would
  // put its file here.
  fs::create_directories(temp / "made");
  fs::path created;
  auto file = (*folder)->create_beside("more.txt", FileAccess::kEveryoneReads, created);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(write_all(**file, "more"), std::error_code());
  EXPECT_EQ((*file)->close(), std::error_code());
  // The reported name is relative to the open folder, so it is joined to the folder's new place.
  EXPECT_EQ(read_file(temp / "moved" / created), "more");
  EXPECT_EQ(read_file(temp / "moved" / "renamed.txt"), "newer");
  EXPECT_EQ(entries_in(temp / "made"), 0u);
  auto info = (*folder)->info();
  ASSERT_TRUE(info) << info.error().message();
  // The open folder and the moved path describe the same folder, so their metadata must be equal.
  EXPECT_EQ(*info, system_files().status(temp / "moved", Links::kRefuse).value());
  auto entries = (*folder)->list();
  ASSERT_TRUE(entries);
  // What remains is renamed.txt and the file made after the move. old.txt and inner were removed
  // earlier.
  EXPECT_EQ(entries->size(), 2u);
}

// Another writer swaps a folder inside the tree for a link to a folder full of files outside it,
// over and over, while the tree is removed: the removal may fail, but it never removes anything
// outside the tree.
TEST(RemoveTree, AFolderSwappedForALinkMeanwhileNeverLeadsItOutOfTheTree) {
  // The outcome depends on timing, so the race is run 20 times. The 200 files make each removal
  // long enough for swaps to fall in the middle of it.
  constexpr int kRounds = 20;
  constexpr std::size_t kFiles = 200;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    TempFolder temp;
    if (!test::LinkSwapper::links_can_be_made(temp.path())) GTEST_SKIP() << "this system makes no links to folders";
    // The same names inside and outside, so that a removal by path through the link finds them.
    for (std::size_t i = 0; i < kFiles; ++i) {
      write_file(temp / "outside" / ("f" + std::to_string(i)), "outside");
      write_file(temp / "tree" / "inner" / ("f" + std::to_string(i)), "inside");
    }
    {
      test::LinkSwapper swapper(temp / "tree" / "inner", temp / "aside", temp / "outside");
      // The removal starts only after a link has been in place once, so it cannot finish before
      // the swapping begins.
      ASSERT_TRUE(swapper.wait_for_first_link());
      (void)system_files().remove_tree(temp / "tree");
    }
    EXPECT_EQ(entries_in(temp / "outside"), kFiles);
    // Once nobody swaps, the removal ends.
    EXPECT_EQ(system_files().remove_tree(temp / "tree"), std::error_code());
    // symlink_status looks at the entry itself. A plain exists would follow a link left at this
    // path and report a dangling one as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "tree")));
    EXPECT_EQ(entries_in(temp / "outside"), kFiles);
  }
}

TEST(PathIsWithin, ComparesWholeElements) {
  // A path is within itself, and a trailing slash on the outer path changes nothing. "/a/bc"
  // begins with the text "/a/b" but differs in its second element, so a plain prefix comparison
  // would get it wrong.
  const std::tuple<fs::path, fs::path, bool> cases[] = {
      {"/a/b/c", "/a/b", true},   {"/a/b", "/a/b", true},   {"/a/b", "/a/b/", true},
      {"/a/bc", "/a/b", false},   {"/a", "/a/b", false},    {"/x/b/c", "/a/b", false},
  };
  for (const auto& [inner, outer, within] : cases) EXPECT_EQ(path_is_within(inner, outer), within) << inner << " " << outer;
  TempFolder temp;
  fs::create_directories(temp / "accounts" / "ACC");
  auto accounts = system_files().canonical(temp / "accounts");
  // The path steps out of ACC and back in, so the canonical form has to drop the ".." for the
  // checks below to hold.
  auto account = system_files().canonical(temp / "accounts" / "ACC" / ".." / "ACC");
  ASSERT_TRUE(accounts && account);
  EXPECT_TRUE(path_is_within(*account, *accounts));
  EXPECT_EQ(account->filename(), "ACC");
  EXPECT_FALSE(system_files().canonical(temp / "missing"));
}

// ---- The instance lock and big-stack threads ----------------------------------------------------

TEST(InstanceLock, OneHolderAtATime) {
  TempFolder temp;
  auto first = InstanceLock::open(temp / "id.lock");
  // Opening does not take the lock, so two objects can be open on the same file. try_acquire
  // decides which one holds it.
  auto second = InstanceLock::open(temp / "id.lock");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->try_acquire());
  EXPECT_FALSE(second->try_acquire());
  { InstanceLock gone = std::move(*first); }
  // The lock was moved into an object that has since been destroyed, and that released it, even
  // though first is still in scope.
  EXPECT_TRUE(second->try_acquire());
  // The lock file's parent folder is not created on the way.
  EXPECT_FALSE(InstanceLock::open(temp / "missing" / "id.lock"));
}

TEST(BigStackThread, RunsTheJobAndPassesItsFailureOn) {
  std::thread::id ran_on;
  // The job has finished when the call returns, so ran_on can be read without further
  // synchronisation. The name has 18 characters, more than the 15 that Linux allows for a thread,
  // and that must not stop the job.
  ASSERT_TRUE(run_on_big_stack(8 * 1024 * 1024, "a-long-thread-name", [&] { ran_on = std::this_thread::get_id(); }));
  // A default id stands for no thread, so this shows that the job ran. The next check shows that
  // it ran on a thread other than the caller's.
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // The exception is thrown on the other thread and has to be carried over and thrown again in the
  // caller.
  EXPECT_THROW(run_on_big_stack(1024 * 1024, "fails", [] { throw std::runtime_error("x"); }), std::runtime_error);
}

}  // namespace
}  // namespace quorvel::platform
