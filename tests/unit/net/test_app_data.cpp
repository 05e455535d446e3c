/*
 * Checks how the saved sign-in key is found, read, trimmed and replaced in the app data folder.
 * The tests share a fixture whose context and `folder()` refer to the same place. Those that plant
 * a key file first call `upload_key_path`, because that call creates the folder. Reading has three
 * outcomes that the tests keep apart: an error message, a success without a key, which means not
 * signed in, and a success with the key.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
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
using quorvel::test::TestContext;
using quorvel::test::write_file;
namespace fs = std::filesystem;

TEST_F(AppData, FolderMessages) {
  TestContext nowhere;
  EXPECT_EQ(upload_key_path(nowhere).error(), "App data folder is unavailable");
  EXPECT_EQ(read_saved_sign_in(nowhere).error(), "App data folder is unavailable");

  fs::create_directories(folder().parent_path());
  // A regular file now occupies the folder's path, so the folder cannot be created. Its parent has
  // to exist first for the file to be written.
  write_file(folder(), "a file where the folder belongs");
  EXPECT_EQ(upload_key_path(context_).error(), "App data folder could not be created");
  EXPECT_EQ(read_saved_sign_in(context_).error(), "App data folder could not be created");
}

TEST_F(AppData, ConcurrentCreationIsNoError) {
  std::vector<std::thread> threads;
  // Each thread writes its own int, which is free of data races. A `std::vector<bool>` may pack
  // several results into one byte and would not be.
  std::vector<int> ok(8, 0);
  for (std::size_t i = 0; i < ok.size(); ++i) {
    // The index is captured by value because the loop goes on changing `i` while the threads run.
    threads.emplace_back([&, i] { ok[i] = upload_key_path(context_).has_value() ? 1 : 0; });
  }
  for (auto& thread : threads) thread.join();
  for (int result : ok) EXPECT_EQ(result, 1);
}

TEST_F(AppData, NoKeyFileMeansNotSignedInAndMakesTheFolder) {
  auto key = read_saved_sign_in(context_);
  ASSERT_TRUE(key) << key.error();
  // The outer result succeeded; this looks at the optional inside it, which is empty without a key
  // file.
  EXPECT_FALSE(*key);
  EXPECT_TRUE(fs::is_directory(folder()));
}

struct KeyCase {
  const char* name;
  std::string content;
  std::optional<std::string> key;  // nullopt: not signed in
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in place of the raw
// struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class SavedSignIn : public AppData, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SavedSignIn, ReadsTheTrimmedKey) {
  const KeyCase& c = GetParam();
  ASSERT_TRUE(upload_key_path(context_));
  write_file(folder() / "upload-key", c.content);
  auto key = read_saved_sign_in(context_);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, c.key);
  // A malformed file is left where it is.
  EXPECT_EQ(read_file(folder() / "upload-key"), c.content);
}

// A key is 64 hex digits. The non-hex case puts "g" before the last 63 digits, and the inner-space
// case joins 32 digits, a space and 31 digits, so both have the right length and fail on content
// alone. The case names become part of the test names, where GoogleTest accepts only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SavedSignIn,
    ::testing::Values(KeyCase{"exact", kKey, kKey}, KeyCase{"crlf_after", kKey + "\r\n", kKey},
                      KeyCase{"spaces_around", "  " + kKey + " \t", kKey},
                      KeyCase{"unicode_spaces_around", "\u00a0\u3000" + kKey + "\u2029\u0085", kKey},
                      KeyCase{"upper_case_kept", "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789",
                              "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"},
                      KeyCase{"digits_63", kKey.substr(1), std::nullopt},
                      KeyCase{"digits_65", kKey + "0", std::nullopt},
                      KeyCase{"one_non_hex", std::string("g").append(kKey, 1), std::nullopt},
                      KeyCase{"space_inside", kKey.substr(0, 32) + " " + kKey.substr(33), std::nullopt},
                      KeyCase{"empty", "", std::nullopt},
                      KeyCase{"byte_order_mark", "\xEF\xBB\xBF" + kKey, std::nullopt},
                      KeyCase{"zero_width_space_is_not_white_space", "\u200b" + kKey, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(AppData, UnreadableKeyFiles) {
  ASSERT_TRUE(upload_key_path(context_));
  // A byte that is not valid UTF-8 gives an error, unlike the malformed but decodable contents in
  // the table above, which count as not signed in.
  write_file(folder() / "upload-key", kKey + "\xff");
  EXPECT_EQ(read_saved_sign_in(context_).error(), "The saved sign-in could not be read");

  fs::remove(folder() / "upload-key");
  // A folder under the key file's name is also an error, not a missing key.
  fs::create_directory(folder() / "upload-key");
  EXPECT_EQ(read_saved_sign_in(context_).error(), "The saved sign-in could not be read");
}

TEST_F(AppData, APrivateFileThatCannotBeWrittenLeavesTheOldOne) {
  auto path = upload_key_path(context_);
  ASSERT_TRUE(path);
  write_file(*path, "old");
  quorvel::test::FaultyFiles faulty;
  faulty.fail_writes_after(20);
  auto written = write_private_file(*path, kKey, faulty);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_EQ(read_file(*path), "old");
  std::vector<fs::path> entries{fs::directory_iterator(folder()), fs::directory_iterator()};
  // The old key file is the only entry, so the failed write left no partial file beside it.
  EXPECT_EQ(entries.size(), 1u);
}

TEST(TrimUnicodeWhitespace, BothEnds) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\r\n x y \u00a0"), "x y");
  EXPECT_EQ(trim_unicode_whitespace("\u2028"), "");
  // A letter of two bytes in UTF-8 comes back whole, since trimming must not cut into a character
  // that is not white space.
  EXPECT_EQ(trim_unicode_whitespace("\u00e9"), "\u00e9");
}

}  // namespace
