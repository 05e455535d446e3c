// The app data folder where files have POSIX modes and named pipes: the folder and the key file
// private to their owner, and a key "file" that is a pipe never waited on.

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/app_data.hpp"
#include "support/app_data_fixture.hpp"
#include "support/faulty_files.hpp"
#include "support/scratch.hpp"

namespace {

using namespace quorvel::net;
using quorvel::test::AppData;
using quorvel::test::kKey;
using quorvel::test::read_file;
using quorvel::test::write_file;
namespace fs = std::filesystem;

// The mask keeps the set-ID and sticky bits as well as the access bits, so comparing with
// `owner_all` demands exactly 0700.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST_F(AppData, UploadKeyPathCreatesAPrivateFolder) {
  auto path = upload_key_path(context_);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, folder() / "upload-key");
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_EQ(mode_of(folder()), fs::perms::owner_all);
  // Asking for the path creates the folder but not the key file.
  EXPECT_FALSE(fs::exists(*path));
}

TEST_F(AppData, AnExistingOpenFolderIsMadePrivate) {
  fs::create_directories(folder());
  // This is mode 0755; the call below must narrow it to 0700 though the folder already exists.
  fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(upload_key_path(context_));
  EXPECT_EQ(mode_of(folder()), fs::perms::owner_all);
}

TEST_F(AppData, KeyFilesThatAreNoFileOrTooLargeAreNeverWaitedOn) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(upload_key_path(context_));
  const fs::path key_file = folder() / "upload-key";
  // Opening a pipe for reading normally blocks until a writer appears, and here none does.
  quorvel::test::make_named_pipe(key_file);
  // The outermost optional shows whether the call finished at all, the expected whether it
  // succeeded, and the inner optional whether a key was found.
  std::optional<std::expected<std::optional<std::string>, std::string>> key;
  EXPECT_TRUE(quorvel::test::ends_within(5s, key_file, [&] { key = read_saved_sign_in(context_); }));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(*key, std::unexpected(std::string("The saved sign-in could not be read")));

  // Far more than a key and its white space holds no key, whatever it is.
  fs::remove(key_file);
  // Trimming would leave a valid key, but the file is larger than the limit by the key's length,
  // so it counts as not signed in.
  write_file(key_file, kKey + std::string(kMaxSignInFileBytes, ' '));
  EXPECT_EQ(read_saved_sign_in(context_).value(), std::nullopt);
  // Key and spaces together make exactly `kMaxSignInFileBytes`, which is still accepted: the limit
  // is inclusive.
  write_file(key_file, kKey + std::string(kMaxSignInFileBytes - kKey.size(), ' '));
  EXPECT_EQ(read_saved_sign_in(context_).value(), kKey);

  quorvel::test::FaultyFiles faulty;
  // The file still holds the valid key from the step before, so the error can only come from the
  // failing read. A read that breaks off must not pass for being signed out.
  faulty.fail_reads_after(10);
  context_.files = &faulty;
  EXPECT_EQ(read_saved_sign_in(context_), std::unexpected(std::string("The saved sign-in could not be read")));
}

TEST_F(AppData, PrivateFileIsWrittenWholeWithOwnerOnlyAccess) {
  auto path = upload_key_path(context_);
  ASSERT_TRUE(path);
  // An older, readable file is replaced, not reused.
  write_file(*path, "old");
  // The old file has mode 0644. The new one must end up as 0600, so it may not inherit the mode of
  // the file it replaces.
  fs::permissions(*path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(write_private_file(*path, kKey, *context_.files));
  EXPECT_EQ(read_file(*path), kKey);
  EXPECT_EQ(mode_of(*path), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_saved_sign_in(context_).value(), kKey);
  std::vector<fs::path> entries{fs::directory_iterator(folder()), fs::directory_iterator()};
  EXPECT_EQ(entries.size(), 1u) << "no temporary file is left behind";

  // The parent folder is missing and `write_private_file` does not create it; the failure comes
  // back with a message.
  auto missing = write_private_file(dir_ / "no-such-folder" / "upload-key", kKey, *context_.files);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
