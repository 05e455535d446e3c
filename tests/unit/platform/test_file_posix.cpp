// The file module where the system has links, permissions, named pipes and file-size limits:
// links refused or followed, private files and folders, pipes that must not block a read, a disk
// that fills, and the private temporary folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file.hpp"
#include "platform/instance_lock.hpp"
#include "platform/thread.hpp"
#include "support/child_process.hpp"
#include "support/faulty_files.hpp"
#include "support/file_fixtures.hpp"
#include "support/scratch.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempFolder;
using test::write_file;

// Each test plants files, links, pipes or folders in a scratch folder, calls the module on them,
// and judges most outcomes by looking at the disk again through std::filesystem. The helper here
// reads the permission bits of what a path leads to, links followed, and keeps the set-id and
// sticky bits in the comparison. Operations that could block on a pipe run inside a time limit,
// and the disk that fills is played by a file-size limit. Checks that rest on a permission being
// denied are skipped for root, whom permission bits do not stop.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST_F(BoundedRead, WhatIsNotARegularFileIsNamedForTheCaller) {
  text_file();
  fs::create_directories(temp_ / "folder");
  write_file(temp_ / "a-file", "x");
  fs::create_symlink(temp_ / "file.txt", temp_ / "link");
  fs::create_symlink(temp_ / "nowhere", temp_ / "dangling");
  // The target is relative and so is resolved from the link's own folder: the link points to
  // itself, and following it ends in the system's error for too many links.
  fs::create_symlink("loop", temp_ / "loop");
  struct Case {
    fs::path path;
    Links links;
    ReadFailure kind;
  };
  // A path that runs through a plain file ("a-file/below") fails in the system with ENOTDIR and
  // not ENOENT, yet the caller is to hear the same "missing" for both, and for a link whose target
  // is gone.
  const Case cases[] = {
      {temp_ / "missing", Links::kFollow, ReadFailure::kMissing},
      {temp_ / "a-file" / "below", Links::kFollow, ReadFailure::kMissing},
      {temp_ / "dangling", Links::kFollow, ReadFailure::kMissing},
      {temp_ / "folder", Links::kFollow, ReadFailure::kNotRegular},
      {temp_ / "link", Links::kRefuse, ReadFailure::kNotRegular},
      // A link to itself leads to no file where links are followed; where they are refused it is
      // a link like any other.
      {temp_ / "loop", Links::kFollow, ReadFailure::kOpenFailed},
      {temp_ / "loop", Links::kRefuse, ReadFailure::kNotRegular},
      {"/dev/null", Links::kFollow, ReadFailure::kNotRegular},
  };
  for (const Case& c : cases) {
    // The limit of 100 bytes is far above any text planted here, so a failure can only come from
    // the kind of thing found and not from its size.
    auto read = files_.read_whole(c.path, 100, c.links);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().kind, c.kind) << c.path;
    // The same answer when the file is only opened, to be read in pieces.
    auto opened = files_.open_regular(c.path, c.links);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().kind, c.kind) << c.path;
  }
  EXPECT_EQ(files_.read_whole(temp_ / "link", 100, Links::kFollow).value(), "hello");
  auto opened = files_.open_regular(temp_ / "link", Links::kFollow);
  ASSERT_TRUE(opened);
  std::array<char, 16> piece{};
  // The buffer has room for 16 bytes and the file holds 5, so the count returned is what was read,
  // not what was asked for.
  EXPECT_EQ((*opened)->read(piece).value(), 5u);
  EXPECT_EQ(std::string_view(piece.data(), 5), "hello");

  // Root may open a file whatever its permission bits say, so under root the file would be read
  // and the expected failure would not come.
  if (::geteuid() != 0) {
    write_file(temp_ / "locked", "secret");
    fs::permissions(temp_ / "locked", fs::perms::none);
    EXPECT_EQ(files_.read_whole(temp_ / "locked", 100).error().kind, ReadFailure::kOpenFailed);
  }
}

TEST_F(BoundedRead, ANamedPipeIsRefusedWithoutWaiting) {
  const fs::path pipe = temp_ / "pipe";
  test::make_named_pipe(pipe);
  // Stays empty if the read succeeds or has not ended, so the comparison after the time limit
  // fails in both cases.
  std::optional<ReadFailure> kind;
  EXPECT_TRUE(test::ends_within(5s, pipe, [&] {
    auto read = files_.read_prefix(pipe, 100);
    if (!read) kind = read.error().kind;
  }));
  EXPECT_EQ(kind, ReadFailure::kNotRegular);
}

TEST(ReplaceWhole, AccessDecidesWhoMayReadTheNewFile) {
  TempFolder temp;
  const fs::path target = temp / "settings";
  write_file(target, "old");
  // The old file starts at 0604, which neither access value gives. The modes seen later, 0600 and
  // then 0644, must therefore come from the argument and cannot be carried over from the file
  // replaced.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_TRUE(system_files().replace_whole(target, "secret", FileAccess::kOwnerOnly));
  EXPECT_EQ(read_file(target), "secret");
  EXPECT_EQ(mode_of(target), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(system_files().replace_whole(target, "shared", FileAccess::kEveryoneReads));
  EXPECT_EQ(read_file(target), "shared");
  EXPECT_EQ(mode_of(target), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
  // Two replacements leave one name in the folder: whatever was written beside the target on the
  // way is gone.
  EXPECT_EQ(entries_in(temp.path()), 1u);
}

// A link under a temporary file's name is no leftover: the sweep removes regular files only.
TEST(ReplaceWhole, TheLeftoverSweepLeavesALinkAlone) {
  TempFolder temp;
  write_file(temp / "settings", "old");
  write_file(temp / "elsewhere", "kept");
  fs::create_symlink(temp / "elsewhere", temp / ".settings.linked");
  system_files().remove_leftovers_of(temp / "settings");
  // is_symlink looks at the link itself; the check after it makes sure that the file behind the
  // link was neither removed nor emptied through it.
  EXPECT_TRUE(fs::is_symlink(temp / ".settings.linked"));
  EXPECT_EQ(read_file(temp / "elsewhere"), "kept");
}

TEST_F(AppendReadBack, CreatesAPrivateFile) {
  // Nothing is written at the log's path first, so the append has to create the file, and the mode
  // checked is the one it was created with.
  ASSERT_TRUE(system_files().append_and_read_back(log(), "one\n", FileAccess::kOwnerOnly));
  EXPECT_EQ(mode_of(log()), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AppendReadBack, ADiskThatFillsPartWayIsCutBackToTheOldLength) {
  write_file(log(), "old\n");
  // Room for three more bytes: the system writes those, then refuses the rest.
  const auto end = test::run_with_file_limit(7, false, [&] {
    auto appended = system_files().append_and_read_back(log(), "new line\n", FileAccess::kOwnerOnly);
    return appended ? std::string("appended") : std::to_string(static_cast<int>(appended.error().step));
  });
  ASSERT_TRUE(end.answer);
  EXPECT_EQ(*end.answer, std::to_string(static_cast<int>(AppendFailure::kWrite)));
  // Were the three bytes left in place, the file would read "old\nnew" and the next append would
  // turn it into "old\nnewnext\n", one garbled line in place of two.
  EXPECT_EQ(read_file(log()), "old\n");
  // The next line starts on a line of its own.
  ASSERT_TRUE(system_files().append_and_read_back(log(), "next\n", FileAccess::kOwnerOnly));
  EXPECT_EQ(read_file(log()), "old\nnext\n");
}

TEST_F(AppendReadBack, OnlyARegularFileIsAppendedTo) {
  fs::create_directories(log());
  EXPECT_EQ(system_files().append_and_read_back(log(), "x\n", FileAccess::kOwnerOnly).error().step, AppendFailure::kOpen);
  // Removes only what stands at the log's own name: here the empty folder, further down the link
  // and not its target. Each obstacle must go before the next can be planted under the same name.
  fs::remove(log());
  write_file(temp_ / "elsewhere", "");
  fs::create_symlink(temp_ / "elsewhere", log());
  EXPECT_EQ(system_files().append_and_read_back(log(), "x\n", FileAccess::kOwnerOnly).error().step, AppendFailure::kOpen);
  // An append that followed the link would have put "x\n" here while the log's name still looked
  // untouched.
  EXPECT_EQ(read_file(temp_ / "elsewhere"), "");
  fs::remove(log());
  test::make_named_pipe(log());
  std::optional<AppendFailure> step;
  // A plain blocking open of one end of a pipe waits for the other end, which nobody opens here.
  // The time limit turns such a wait into a failed check.
  EXPECT_TRUE(test::ends_within(5s, log(), [&] {
    auto appended = system_files().append_and_read_back(log(), "x\n", FileAccess::kOwnerOnly);
    if (!appended) step = appended.error().step;
  }));
  EXPECT_EQ(step, AppendFailure::kOpen);
}

TEST(FileStatus, FollowsLinksOnlyWhenAsked) {
  TempFolder temp;
  write_file(temp / "file", "12345");
  fs::create_symlink(temp / "file", temp / "link");
  // An hour back, so that a status giving the current time, or the link's own time, cannot pass by
  // chance.
  const auto when = fs::file_time_type::clock::now() - 3600s;
  fs::last_write_time(temp / "file", when);

  auto followed = system_files().status(temp / "link", Links::kFollow);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->kind, FileKind::kRegular);
  EXPECT_EQ(followed->size, 5u);
  // The file clock's epoch is the library's choice, so the time is first moved to the system
  // clock, which counts from 1970, and only then cut to seconds. Cutting first could round the
  // other way if the file clock's count is negative.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(when).time_since_epoch());
  EXPECT_EQ(followed->modified_seconds, seconds.count());
  auto link = system_files().status(temp / "link", Links::kRefuse);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, FileKind::kLink);
  // A link has an inode of its own, so equal numbers would mean that the link had been followed
  // after all.
  EXPECT_NE(link->inode, followed->inode);
  // A missing file gives no status at all, not a status with an empty kind.
  EXPECT_FALSE(system_files().status(temp / "missing", Links::kFollow));
}

TEST(ListFolder, GivesALinkAsALink) {
  TempFolder temp;
  write_file(temp / "log.txt", "abc");
  fs::create_symlink(temp / "log.txt", temp / "link");
  auto entries = system_files().list_folder(temp.path());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  // Entries are matched by name because a folder's listing comes in no promised order.
  for (const auto& entry : *entries) {
    EXPECT_EQ(entry.info.kind, entry.name == "link" ? FileKind::kLink : FileKind::kRegular) << entry.name;
  }
}

TEST(CreateFolders, MakesTheMissingFoldersAndRefusesALinkWhereAsked) {
  const auto ok = std::error_code();
  // Two error codes are equal only when their categories match as well as their numbers, so these
  // expected values also fix the generic category for what create_folders returns.
  const auto loop = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  const auto not_folder = std::make_error_code(std::errc::not_a_directory);
  const struct {
    std::string name;
    std::string what;  // what is at "made" beforehand: "", "folder", "file", "link", "dangling link"
    Links links;
    std::error_code result;
  } cases[] = {
      {"nothing there", "", Links::kRefuse, ok},
      {"a folder", "folder", Links::kRefuse, ok},
      {"a file", "file", Links::kRefuse, not_folder},
      {"a link to a folder, followed", "link", Links::kFollow, ok},
      {"a link to a folder, refused", "link", Links::kRefuse, loop},
      {"a dangling link, refused", "dangling link", Links::kRefuse, loop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case keeps what one case planted out of the next.
    TempFolder temp;
    // The folders above it are missing too, except where something is planted.
    const fs::path made = temp / "a" / "b" / "made";
    fs::create_directories(temp / "elsewhere");
    if (!c.what.empty()) fs::create_directories(made.parent_path());
    if (c.what == "folder") fs::create_directories(made);
    if (c.what == "file") write_file(made, "x");
    if (c.what == "link") fs::create_directory_symlink(temp / "elsewhere", made);
    if (c.what == "dangling link") fs::create_directory_symlink(temp / "nowhere", made);

    EXPECT_EQ(system_files().create_folders(made, c.links), c.result);
    // is_directory follows links, so a link to a folder counts as a folder even where
    // create_folders refused it. The plain file and the dangling link fail and are no folder.
    EXPECT_EQ(fs::is_directory(made), !c.result || c.what == "link");
    EXPECT_EQ(fs::is_symlink(made), c.what == "link" || c.what == "dangling link");
    // Neither following the dangling link nor making its target is an acceptable way to get a
    // folder here.
    EXPECT_FALSE(fs::exists(temp / "nowhere"));
    EXPECT_EQ(entries_in(temp / "elsewhere"), 0u);
  }
  // Above a link that is refused, links are followed.
  TempFolder temp;
  fs::create_directories(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  EXPECT_EQ(system_files().create_folders(temp / "link" / "inner", Links::kRefuse), ok);
  EXPECT_TRUE(fs::is_directory(temp / "real" / "inner"));
}

// Another writer puts a link in the folder's place after it was found missing and before it is
// made: what is there afterwards is looked at as the caller asked, so the link is still refused.
TEST(CreateFolders, ALinkThatAppearsJustBeforeTheFolderIsMadeIsRefused) {
  TempFolder temp;
  fs::create_directories(temp / "elsewhere");
  const fs::path made = temp / "made";
  test::FaultyFiles files;
  // Plants the link only when the folder under test is about to be made; any other folder passes
  // through unchanged.
  files.before_making_folders([&](const fs::path& folder) {
    if (folder == made) fs::create_directory_symlink(temp / "elsewhere", made);
  });
  // Making a folder where a name is already taken fails with EEXIST. Taking that as "already
  // there" would accept the link, so the expected answer is the one a link present from the start
  // gets.
  EXPECT_EQ(files.create_folders(made, Links::kRefuse), std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(fs::is_symlink(made));
  EXPECT_EQ(entries_in(temp / "elsewhere"), 0u);
}

TEST(CreateFolders, MissingFoldersAreMadeWithTheirAccessAndTheOnesAboveForEveryone) {
  TempFolder temp;
  const fs::path made = temp / "share" / "data";
  ASSERT_EQ(system_files().create_folders(made, Links::kFollow, FileAccess::kOwnerOnly), std::error_code());
  // perms::all covers the nine read, write and execute bits only, so a set-group-id bit that the
  // new folder takes over from its parent does not upset the comparison with 0700.
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
  // An existing folder keeps its access until it is given one.
  fs::permissions(made, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_EQ(system_files().create_folders(made, Links::kFollow, FileAccess::kOwnerOnly), std::error_code());
  EXPECT_NE(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(system_files().set_folder_access(made, FileAccess::kOwnerOnly), std::error_code());
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
  // An error code is true when it holds an error: a folder that isn't there cannot be given
  // access, and it is not made on the way.
  EXPECT_TRUE(system_files().set_folder_access(temp / "missing", FileAccess::kOwnerOnly));
}

TEST(FolderChecks, ALinkIsNeverTakenForAFolderWhereLinksAreRefused) {
  TempFolder temp;
  fs::create_directories(temp / "folder");
  write_file(temp / "file", "x");
  fs::create_directory_symlink(temp / "folder", temp / "link");
  fs::create_symlink(temp / "nowhere", temp / "dangling");
  const struct {
    const char* name;
    // Asks about the name itself: a dangling link exists although nothing stands behind it.
    bool exists;
    bool folder_followed;
    // Differs from the followed answer in one row only, the link to a real folder.
    bool folder_refused;
  } cases[] = {
      {"folder", true, true, true},   {"file", true, false, false},     {"link", true, true, false},
      {"dangling", true, false, false}, {"missing", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_files().exists_as_anything(temp / c.name), c.exists) << c.name;
    EXPECT_EQ(system_files().is_folder(temp / c.name, Links::kFollow), c.folder_followed) << c.name;
    EXPECT_EQ(system_files().is_folder(temp / c.name, Links::kRefuse), c.folder_refused) << c.name;
  }
}

TEST(RemoveTree, RemovesLinksAsLinksAndNeverWhatTheyPointTo) {
  TempFolder temp;
  write_file(temp / "outside" / "kept.txt", "kept");
  write_file(temp / "tree" / "a.txt", "a");
  write_file(temp / "tree" / "inner" / "b.txt", "b");
  // The links lie at two depths inside the tree, one to a folder and one to a file; a third,
  // outside the tree, is later removed as the root of its own call.
  fs::create_directory_symlink(temp / "outside", temp / "tree" / "inner" / "to-outside");
  fs::create_symlink(temp / "outside" / "kept.txt", temp / "tree" / "to-file");
  fs::create_directory_symlink(temp / "outside", temp / "link");

  EXPECT_EQ(system_files().remove_tree(temp / "tree"), std::error_code());
  // The status is taken without following links, since a plain exists() would also say "no" of a
  // dangling link left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "tree")));
  EXPECT_EQ(system_files().remove_tree(temp / "link"), std::error_code());
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "link")));
  EXPECT_EQ(read_file(temp / "outside" / "kept.txt"), "kept");
  EXPECT_EQ(entries_in(temp / "outside"), 1u);
  // Nothing there is nothing to do.
  EXPECT_EQ(system_files().remove_tree(temp / "tree"), std::error_code());
  // A folder that cannot be emptied stops the removal with the system's reason.
  fs::create_directories(temp / "locked" / "inner");
  write_file(temp / "locked" / "inner" / "c.txt", "c");
  // Without write permission the folder can still be entered and listed, but no name in it can be
  // removed. The removal thus fails at "c.txt", below the folder it was asked to remove.
  fs::permissions(temp / "locked" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
  if (::geteuid() != 0) {
    EXPECT_TRUE(system_files().remove_tree(temp / "locked"));
    EXPECT_TRUE(fs::exists(temp / "locked" / "inner" / "c.txt"));
  }
  // Write permission is given back so that the scratch folder can be emptied afterwards.
  fs::permissions(temp / "locked" / "inner", fs::perms::owner_all);
}

TEST(PathIsWithin, ALinkOutOfTheFolderIsOutside) {
  TempFolder temp;
  fs::create_directories(temp / "accounts" / "ACC");
  // By its text the path "accounts/ACC/up" lies inside "accounts", but the link leads to the
  // scratch folder above it. Only the resolved path shows that.
  fs::create_directory_symlink(temp.path(), temp / "accounts" / "ACC" / "up");
  // Both sides are resolved before they are compared: the scratch folder's own path may run
  // through a link, and then a resolved path would not match an unresolved one.
  auto accounts = system_files().canonical(temp / "accounts");
  auto escaped = system_files().canonical(temp / "accounts" / "ACC" / "up");
  ASSERT_TRUE(accounts && escaped);
  EXPECT_FALSE(path_is_within(*escaped, *accounts));
  EXPECT_FALSE(system_files().canonical(temp / "missing"));
}

TEST(PrivateTempFolder, IsMadeForThisUserAndNobodyElse) {
  TempFolder temp;
  // The private folder is made under TMPDIR, so pointing that at the scratch folder keeps the test
  // away from the user's real temporary files.
  test::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  const fs::path expected = temp / ("id-" + std::to_string(::geteuid()));

  auto folder = private_temp_folder("id");
  // An assertion, since the steps below change and remove this very path.
  ASSERT_EQ(folder, expected);
  EXPECT_EQ(mode_of(expected), fs::perms::owner_all);

  // One of ours that others may enter is closed again.
  fs::permissions(expected, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(private_temp_folder("id"), expected);
  EXPECT_EQ(mode_of(expected), fs::perms::owner_all);

  // A link or a file in its place is never used.
  fs::remove(expected);
  fs::create_directories(temp / "elsewhere");
  // The link leads to a real folder of the same user, so a check that followed links would find
  // nothing wrong with it.
  fs::create_directory_symlink(temp / "elsewhere", expected);
  EXPECT_EQ(private_temp_folder("id"), std::nullopt);
  fs::remove(expected);
  write_file(expected, "x");
  EXPECT_EQ(private_temp_folder("id"), std::nullopt);
}

TEST(InstanceLock, TheLockFileIsPrivate) {
  TempFolder temp;
  // The lock object lives only to the end of this statement, so the mode below is read from the
  // file that stays on disk after it.
  ASSERT_TRUE(InstanceLock::open(temp / "id.lock"));
  EXPECT_EQ(mode_of(temp / "id.lock"), fs::perms::owner_read | fs::perms::owner_write);
}

// Windows takes any size as the least it reserves; POSIX refuses a stack below its minimum.
TEST(BigStackThread, AStackTheSystemCannotGiveIsRefusedWithItsOwnText) {
  // One byte is below the least stack size POSIX threads accept, so the refusal has to come back
  // as a value with a text and not as a thread.
  auto refused = run_on_big_stack(1, "tiny", [] {});
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
}

TEST(ReadRegularFile, RefusesAPipeOrADeviceAtOnceAndFollowsALink) {
  TempFolder temp;
  const fs::path pipe = temp / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A blocking open would wait here for a writer that never comes.
  EXPECT_EQ(system_files().read_whole(pipe, 100).error().kind, ReadFailure::kNotRegular);
  // This device never runs out of bytes, so a read judged by size alone would have plenty to take;
  // it is the kind of file that must refuse it.
  EXPECT_EQ(system_files().read_whole("/dev/zero", 100).error().kind, ReadFailure::kNotRegular);
  // 3,145,735 bytes: large enough to need more than one read of a usual buffer, and 7 past a round
  // size, so a lost last piece shows.
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  write_file(temp / "a.toc", big);
  fs::create_directory_symlink(temp.path(), temp / "link");
  // The limit equals the file's size exactly, which shows that a file of just the permitted length
  // is still read whole.
  EXPECT_EQ(system_files().read_whole(temp / "link" / "a.toc", big.size()).value(), big);  // links are followed
}

}  // namespace
}  // namespace quorvel::platform
