// The store of a combat log's encrypted parts where files have POSIX modes: the file that takes
// what memory cannot hold is its owner's alone.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "service/combat_log_parts.hpp"
#include "support/scratch.hpp"

namespace quorvel::service {
namespace {

TEST(CombatLogPartStore, TheFileOfWhatMemoryCannotHoldIsPrivate) {
  const test::TempFolder folder;
  CombatLogPartStore store(platform::system_files(), folder.path(), 10);
  ASSERT_TRUE(store.add("digest", std::string(11, 'a')));
  ASSERT_FALSE(store.spill_path().empty());
  struct stat info {};
  ASSERT_EQ(::stat(store.spill_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<std::size_t>(info.st_size), 11u);
}

}  // namespace
}  // namespace quorvel::service
