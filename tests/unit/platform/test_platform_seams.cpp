// Path text, wide text, the process list's values, the environment, whole-file replacement and the
// marked lock.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "collection/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/marked_lock.hpp"
#include "platform/path_text.hpp"
#include "platform/processes.hpp"
#include "platform/wide_text.hpp"
#include "support/scratch.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempFolder;

// Checks the conversions and small helpers mostly on values written out in the test, with a
// scratch folder only for the file replacements. Text that cannot be converted exactly is either
// refused, marked with U+FFFD, whose UTF-8 bytes are the constant here, or kept as raw bytes,
// depending on the function called. The lock tests cover both a holder that throws and several
// threads taking turns.
const std::string R = "\xEF\xBF\xBD";

TEST(WideText, RoundTripsEveryPlaneAndSaysWhatItDoesWithAnUnpairedSurrogate) {
  struct Case {
    std::string utf8;
    // Holds UTF-16 units whatever the width of wchar_t: U+1F600 takes two elements, D83D and DE00,
    // even where one element could hold it.
    std::wstring wide;
  };
  // "é", "€", U+1F600 as a surrogate pair, and the last code point below the surrogates.
  const std::vector<Case> cases{
      {"", L""},
      {"C:\\Games\\_forever_", L"C:\\Games\\_forever_"},
      {"caf\xC3\xA9 \xE2\x82\xAC", {L'c', L'a', L'f', wchar_t(0xE9), L' ', wchar_t(0x20AC)}},
      {"\xF0\x9F\x98\x80", {wchar_t(0xD83D), wchar_t(0xDE00)}},
      {"\xED\x9F\xBF", {wchar_t(0xD7FF)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(widen(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(narrow(c.wide), c.utf8) << c.utf8;
    EXPECT_EQ(lossy_narrow(c.wide), c.utf8) << c.utf8;
    // On well-formed text the strict, the lossy and the keeping conversion must agree; they part
    // only at unpaired surrogates.
    EXPECT_EQ(narrow_keeping_unpaired(c.wide), c.utf8) << c.utf8;
  }
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  // The single bad byte becomes a single U+FFFD and its neighbours stay.
  EXPECT_EQ(widen("a\xFF" "b"), (std::wstring{L'a', wchar_t(0xFFFD), L'b'}));
  // A high surrogate at the end, a low one at the start, and a pair in the wrong order, which is
  // two unpaired units and no character.
  for (const std::wstring& unpaired : {std::wstring{L'x', wchar_t(0xD800)}, std::wstring{wchar_t(0xDC00), L'y'},
                                       std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}}) {
    EXPECT_EQ(narrow(unpaired), std::nullopt);
    EXPECT_NE(lossy_narrow(unpaired).find(R), std::string::npos);
  }
  EXPECT_EQ(lossy_narrow(std::wstring{L'x', wchar_t(0xD800), L'y'}), "x" + R + "y");
  // Kept, an unpaired surrogate gives bytes of its own that are no UTF-8.
  EXPECT_EQ(narrow_keeping_unpaired(std::wstring{L'x', wchar_t(0xD800), L'y'}), "x\xED\xA0\x80y");
  // Each unit is written alone in the three-byte pattern: DE00 gives ED B8 80 and D83D gives ED A0
  // BD. Joining them would wrongly make U+1F600 of a reversed pair.
  EXPECT_EQ(narrow_keeping_unpaired(std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}), "\xED\xB8\x80\xED\xA0\xBD");
  EXPECT_FALSE(collection::is_valid_utf8(narrow_keeping_unpaired(std::wstring{wchar_t(0xDFFF)})));
  EXPECT_EQ(path_text(path_from_text("games/caf\xC3\xA9")), "games/caf\xC3\xA9");
  EXPECT_EQ(exact_path_text(path_from_text("games/caf\xC3\xA9")), "games/caf\xC3\xA9");
}

TEST(ProcessList, GivesEachQuotedValueSoANameCountsOnlyWhole) {
  const std::string list =
      "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
      "\"Wow.exe\",\"4242\",\"Console\",\"1\",\"1,204,880 K\"\r\n"
      "\"xwow.exe\",\"17\",\"Console\",\"1\",\"9 K\"\r\n"
      "\"wow.exe.bak\",\"18\",\"Console\",\"1\",\"9 K\"\r\n"
      "\"caf\xC3\xA9\xFF.exe\",\"19\",\"Console\",\"1\",\"9 K\"\r\n";
  const auto names = image_names_in_process_list(list);
  // Every quote but the last opens a value: the five of each row and what stands between them.
  ASSERT_EQ(names.size(), 49u);
  EXPECT_EQ(names[0], "System Idle Process");
  EXPECT_EQ(names[1], ",");
  EXPECT_EQ(names[8], "8 K");
  EXPECT_EQ(names[9], "\r\n");
  EXPECT_EQ(names[10], "Wow.exe");
  EXPECT_EQ(names[18], "1,204,880 K");
  EXPECT_EQ(names[20], "xwow.exe");
  EXPECT_EQ(names[30], "wow.exe.bak");
  // Only the stray byte is replaced; the valid two-byte letter before it is kept.
  EXPECT_EQ(names[40], "caf\xC3\xA9" + R + ".exe");
  EXPECT_EQ(names[48], "9 K");
  EXPECT_TRUE(image_names_in_process_list("").empty());
  EXPECT_TRUE(image_names_in_process_list("INFO: No tasks are running which match the specified criteria.\r\n").empty());
  // A value cut off by the end of the output is no value.
  EXPECT_EQ(image_names_in_process_list("\"Wow.exe\",\"42"), (std::vector<std::string>{"Wow.exe", ","}));
}

TEST(Environment, OwnVariablesOverrideTheProcessAndAFixedSetSeesNoOther) {
  test::ScopedEnv path("QUORVEL_ENVIRONMENT_TEST", "from the process");
  Environment fixed;
  EXPECT_EQ(fixed.get("QUORVEL_ENVIRONMENT_TEST"), std::nullopt);
  // An empty value is a value: it must come back as "" and not as unset.
  fixed.set("QUORVEL_ENVIRONMENT_TEST", "");
  EXPECT_EQ(fixed.get("QUORVEL_ENVIRONMENT_TEST"), "");

  Environment process = Environment::of_process();
  EXPECT_EQ(process.get("QUORVEL_ENVIRONMENT_TEST"), "from the process");
  process.set("QUORVEL_ENVIRONMENT_TEST", "own");
  EXPECT_EQ(process.get("QUORVEL_ENVIRONMENT_TEST"), "own");
  // Setting nothing hides the process's variable; it does not drop the own value and let the
  // process's show through again.
  process.set("QUORVEL_ENVIRONMENT_TEST", std::nullopt);
  EXPECT_EQ(process.get("QUORVEL_ENVIRONMENT_TEST"), std::nullopt);
}

TEST(ReplaceFileWhole, WritesOrReplacesAndLeavesNoTemporaryFile) {
  TempFolder temp;
  const auto target = temp / "game-folder.txt";
  EXPECT_TRUE(system_files().replace_whole(target, "first text", FileAccess::kOwnerOnly));
  EXPECT_EQ(read_file(target), "first text");
  // Empty text is a valid content, so the old text must be gone and the file must still be there.
  EXPECT_TRUE(system_files().replace_whole(target, "", FileAccess::kOwnerOnly));
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(ReplaceFileWhole, AFailureLeavesTheFolderAsItWas) {
  TempFolder temp;
  EXPECT_FALSE(system_files().replace_whole(temp / "missing" / "file", "x", FileAccess::kOwnerOnly));
  EXPECT_FALSE(fs::exists(temp / "missing"));

  const auto occupied = temp / "occupied";
  // A file cannot be moved over a folder, so the replacement fails late, and the count below shows
  // that no new file is left beside it.
  fs::create_directories(occupied / "inside");
  const auto replaced = system_files().replace_whole(occupied, "x", FileAccess::kOwnerOnly);
  EXPECT_FALSE(replaced);
  EXPECT_TRUE(fs::is_directory(occupied / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(MarkedLock, AHolderThatFailsBreaksTheLock) {
  MarkedLock<std::vector<int>> lock;
  EXPECT_TRUE(lock.with([](std::vector<int>& value) { value.push_back(1); }));
  EXPECT_FALSE(lock.broken());
  // The exception must reach the caller as well as mark the lock, for the value may have been left
  // half changed.
  EXPECT_THROW(lock.with([](std::vector<int>& value) {
    value.push_back(2);
    throw std::runtime_error("failed while holding");
  }),
               std::runtime_error);
  EXPECT_TRUE(lock.broken());
  bool called = false;
  // A broken lock answers false without running the function, so no later holder sees that value.
  EXPECT_FALSE(lock.with([&](std::vector<int>&) { called = true; }));
  EXPECT_FALSE(called);
}

TEST(MarkedLock, HoldersTakeTurns) {
  MarkedLock<long> lock(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // An increment reads, adds and writes back. Without exclusion two threads could read the
      // same number and one step would be lost, leaving less than 4 x 10,000.
      for (int i = 0; i < 10000; ++i) lock.with([](long& value) { ++value; });
    });
  }
  for (auto& thread : threads) thread.join();
  long total = 0;
  lock.with([&](const long& value) { total = value; });
  EXPECT_EQ(total, 40000);
}

}  // namespace
}  // namespace quorvel::platform
