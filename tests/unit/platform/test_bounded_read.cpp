// Reading small outside files: regular files only, never waiting on a pipe, never past the cap.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.hpp"
#include "support/scratch.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_file;

// The two outcomes the addon readers tell apart: too large, or not there as a regular file.
enum class Outcome { unavailable, too_large };
std::expected<std::string, Outcome> read_regular_file(const fs::path& path, std::size_t cap) {
  auto text = system_files().read_whole(path, cap);
  if (text) return *text;
  return std::unexpected(text.error().kind == ReadFailure::kTooLarge ? Outcome::too_large : Outcome::unavailable);
}

TEST(ReadRegularFile, GivesTheWholeFileUpToTheCap) {
  TempFolder temp;
  const fs::path file = temp / "a.toc";
  write_file(file, "12345");
  EXPECT_EQ(read_regular_file(file, 5), std::string("12345"));
  EXPECT_EQ(read_regular_file(file, 6), std::string("12345"));
  EXPECT_EQ(read_regular_file(file, 4), std::unexpected(Outcome::too_large));
  write_file(file, "");
  EXPECT_EQ(read_regular_file(file, 0), std::string());
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  write_file(file, big);
  EXPECT_EQ(read_regular_file(file, big.size()), big);
  EXPECT_EQ(read_regular_file(file, big.size() - 1), std::unexpected(Outcome::too_large));
}

TEST(ReadRegularFile, RefusesAFolderOrNothing) {
  TempFolder temp;
  EXPECT_EQ(read_regular_file(temp.path(), 100), std::unexpected(Outcome::unavailable));
  EXPECT_EQ(read_regular_file(temp / "missing", 100), std::unexpected(Outcome::unavailable));
}

}  // namespace
}  // namespace quorvel::platform
