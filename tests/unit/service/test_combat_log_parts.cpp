// The store of a combat log's encrypted parts: memory up to its bound, then one private temporary
// file in the given folder, removed with the store.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "service/combat_log_parts.hpp"
#include "support/faulty_files.hpp"
#include "support/scratch.hpp"

namespace quorvel::service {
namespace {

namespace fs = std::filesystem;
using test::FaultyFiles;
using test::TempFolder;

std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

std::string body(char letter, std::size_t size) { return std::string(size, letter); }

TEST(CombatLogPartStore, KeepsPartsInMemoryUpToTheBoundAndTheRestInOnePrivateFile) {
  const TempFolder folder;
  std::vector<std::string> bodies = {body('a', 400), body('b', 600), body('c', 1), body('d', 700), body('e', 50)};
  {
    CombatLogPartStore store(platform::system_files(), folder.path(), 1000);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      ASSERT_TRUE(store.add("digest-" + std::to_string(i), bodies[i]));
      // a and b fit together (1000 bytes); c no longer does, and the file is made for it.
      EXPECT_EQ(store.spill_path().empty(), i < 2) << i;
    }
    ASSERT_EQ(entries(folder.path()), std::vector<fs::path>{store.spill_path()});
    EXPECT_EQ(store.spill_path().filename().string().rfind(".combat-log-parts.", 0), 0u);
    EXPECT_EQ(fs::file_size(store.spill_path()), 1u + 700 + 50);

    ASSERT_EQ(store.size(), bodies.size());
    // Out of order, and each once: a part is handed over when it is sent.
    for (std::size_t i : {3u, 0u, 4u, 2u, 1u}) {
      EXPECT_EQ(store.digest(i), "digest-" + std::to_string(i));
      EXPECT_EQ(store.take_body(i).value(), bodies[i]) << i;
    }
  }
  EXPECT_TRUE(entries(folder.path()).empty());
}

TEST(CombatLogPartStore, MemoryHandedBackMakesRoomAndClearingRemovesTheFile) {
  const TempFolder folder;
  CombatLogPartStore store(platform::system_files(), folder.path(), 100);
  ASSERT_TRUE(store.add("1", body('a', 100)));
  EXPECT_EQ(store.take_body(0).value(), body('a', 100));
  ASSERT_TRUE(store.add("2", body('b', 100)));
  EXPECT_TRUE(store.spill_path().empty());
  ASSERT_TRUE(store.add("3", body('c', 1)));
  EXPECT_FALSE(store.spill_path().empty());
  store.clear();
  EXPECT_EQ(store.size(), 0u);
  EXPECT_TRUE(entries(folder.path()).empty());

  // A store moved elsewhere takes its file along; the one left behind removes nothing.
  ASSERT_TRUE(store.add("4", body('d', 200)));
  CombatLogPartStore moved = std::move(store);
  ASSERT_EQ(entries(folder.path()).size(), 1u);
  EXPECT_EQ(moved.take_body(0).value(), body('d', 200));
}

TEST(CombatLogPartStore, AFileThatCannotBeWrittenOrReadBackIsNamed) {
  const TempFolder folder;
  {
    FaultyFiles full;
    full.fail_writes_after(150);
    CombatLogPartStore store(full, folder.path(), 0);
    ASSERT_TRUE(store.add("1", body('a', 100)));
    EXPECT_EQ(store.add("2", body('b', 100)).error(), kCombatLogNotHeld);
    // Nothing is written after a write that broke off.
    EXPECT_EQ(store.add("3", body('c', 10)).error(), kCombatLogNotHeld);
    EXPECT_EQ(store.size(), 1u);
  }
  {
    FaultyFiles failing;
    CombatLogPartStore store(failing, folder.path(), 0);
    ASSERT_TRUE(store.add("1", body('a', 100)));
    failing.fail_reads_after(40);
    EXPECT_EQ(store.take_body(0).error(), kCombatLogNotHeld);
  }
  // Without a folder to make the file in.
  CombatLogPartStore nowhere(platform::system_files(), folder / "missing", 0);
  EXPECT_EQ(nowhere.add("1", "x").error(), kCombatLogNotHeld);
  EXPECT_TRUE(entries(folder.path()).empty());
}

}  // namespace
}  // namespace quorvel::service
