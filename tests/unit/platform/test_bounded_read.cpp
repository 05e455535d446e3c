// Reading small outside files: regular files only, never waiting on a pipe, never past the cap.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/bounded_read.hpp"
#include "support/scratch.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_file;

TEST(ReadRegularFile, GivesTheWholeFileUpToTheCap) {
  TempFolder temp;
  const fs::path file = temp / "a.toc";
  write_file(file, "12345");
  EXPECT_EQ(read_regular_file(file, 5), std::string("12345"));
  EXPECT_EQ(read_regular_file(file, 6), std::string("12345"));
  EXPECT_EQ(read_regular_file(file, 4), std::unexpected(ReadFailure::too_large));
  write_file(file, "");
  EXPECT_EQ(read_regular_file(file, 0), std::string());
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  write_file(file, big);
  EXPECT_EQ(read_regular_file(file, big.size()), big);
  EXPECT_EQ(read_regular_file(file, big.size() - 1), std::unexpected(ReadFailure::too_large));

  fs::create_directory_symlink(temp.path(), temp / "link");
  EXPECT_EQ(read_regular_file(temp / "link" / "a.toc", big.size()), big);  // links are followed
}

TEST(ReadRegularFile, RefusesWhatIsNoRegularFileAtOnce) {
  TempFolder temp;
  const fs::path pipe = temp / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A blocking open would wait here for a writer that never comes.
  EXPECT_EQ(read_regular_file(pipe, 100), std::unexpected(ReadFailure::unavailable));
  EXPECT_EQ(read_regular_file(temp.path(), 100), std::unexpected(ReadFailure::unavailable));
  EXPECT_EQ(read_regular_file(temp / "missing", 100), std::unexpected(ReadFailure::unavailable));
  EXPECT_EQ(read_regular_file("/dev/zero", 100), std::unexpected(ReadFailure::unavailable));
}

}  // namespace
}  // namespace quorvel::platform
