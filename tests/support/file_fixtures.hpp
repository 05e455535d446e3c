#pragma once
// What the file module's tests share: a scratch folder with a small text file to read, one with a
// log to append to, and a count of a folder's entries.

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "platform/file.hpp"
#include "support/scratch.hpp"

namespace quorvel::platform {

inline std::size_t entries_in(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

class BoundedRead : public testing::Test {
 protected:
  std::filesystem::path text_file() {
    test::write_file(temp_ / "file.txt", "hello");
    return temp_ / "file.txt";
  }
  test::TempFolder temp_;
  Files& files_ = system_files();
};

class AppendReadBack : public testing::Test {
 protected:
  std::filesystem::path log() const { return temp_ / "reports.jsonl"; }
  test::TempFolder temp_;
};

}  // namespace quorvel::platform
