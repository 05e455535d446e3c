// Moves and whole replacements of a file that another handle holds open, under the system's own
// rules of sharing (run under Wine): the move is tried again until the hold ends, any other failure
// ends it at once, and a hold that never ends fails the replacement without a trace.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "platform/win32_support.hpp"
#include "support/scratch.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file holding "old text" in a folder of its own, open through another handle, as another
// program that reads it has it open.
class HeldFile {
 public:
  explicit HeldFile(DWORD share) {
    test::write_file(path, "old text");
    handle_ = ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~HeldFile() { release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (held()) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

  std::expected<void, std::error_code> replace() {
    return system_files().replace_whole(path, "new", FileAccess::kEveryoneReads);
  }

  // The names in the file's folder.
  std::set<fs::path> names() const {
    std::set<fs::path> names;
    auto entries = system_files().list_folder(folder.path());
    for (const FolderEntry& entry : entries ? *entries : std::vector<FolderEntry>()) names.insert(entry.name);
    return names;
  }

  // True once the replacement has written and closed its new file beside this one, so that its
  // move comes next. Its writer shares only reading: opening it for writing succeeds once it is closed.
  bool new_file_closed() const {
    auto entries = system_files().list_folder(folder.path());
    for (const FolderEntry& entry : entries ? *entries : std::vector<FolderEntry>()) {
      if (entry.name == path.filename() || entry.info.size != 3) continue;
      const HANDLE probe = ::CreateFileW((folder / entry.name).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe == INVALID_HANDLE_VALUE) continue;
      ::CloseHandle(probe);
      return true;
    }
    return false;
  }

  test::TempFolder folder;
  const fs::path path = folder / "QuorvelProgress.lua";

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Holds that keep the file from being replaced, by Windows's rules and by Wine's: none of them
// shares the file's deletion. (Wine refuses the move while any handle is open.)
const struct HoldCase {
  const char* name;
  DWORD share;
} kHolds[] = {
    {"shares nothing", 0},
    {"shares reading", FILE_SHARE_READ},
    {"shares reading and writing, as the C library's streams open", FILE_SHARE_READ | FILE_SHARE_WRITE},
};

// A move of a new file over the held one, tried again while it is refused; `on_failure` hears of
// each failed try.
std::error_code move_over(HeldFile& file, int& attempts, const std::function<void()>& on_failure) {
  const fs::path source = file.folder / "new";
  return win32::retry_while_held(
      [&]() -> unsigned long {
        ++attempts;
        if (::MoveFileExW(source.c_str(), file.path.c_str(), MOVEFILE_REPLACE_EXISTING)) return ERROR_SUCCESS;
        const DWORD error = ::GetLastError();
        on_failure();
        return error;
      },
      // Long: here the hold ends when the holder's thread is told, however loaded the machine is.
      std::chrono::seconds(60));
}

TEST(RetryWhileHeld, AMoveRefusedByAHoldSucceedsOnceTheHoldEnds) {
  for (const HoldCase& c : kHolds) {
    SCOPED_TRACE(c.name);
    HeldFile file(c.share);
    ASSERT_TRUE(file.held());
    test::write_file(file.folder / "new", "new");

    // The holder lets go on another thread once the move has been refused, or once it is over.
    std::mutex mutex;
    std::condition_variable changed;
    bool refused = false;
    bool over = false;
    std::thread holder([&] {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return refused || over; });
      file.release();
    });
    auto tell = [&](bool& what) {
      {
        std::lock_guard lock(mutex);
        what = true;
      }
      changed.notify_all();
    };
    int attempts = 0;
    const std::error_code error = move_over(file, attempts, [&] { tell(refused); });
    tell(over);
    holder.join();

    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(refused);
    EXPECT_GE(attempts, 2);
    EXPECT_EQ(test::read_file(file.path), "new");
  }
}

TEST(RetryWhileHeld, AnyOtherFailureEndsTheMoveAtOnce) {
  HeldFile file(FILE_SHARE_READ);
  file.release();
  int attempts = 0;
  // Nothing stands at the new file's place.
  EXPECT_EQ(move_over(file, attempts, [] {}), std::errc::no_such_file_or_directory);
  EXPECT_EQ(attempts, 1);
}

// What each failure of an attempt means, told by scripted attempts: a hold (by Windows's rules a
// sharing violation, under Wine access denied) is waited out, anything else ends the move at once.
TEST(RetryWhileHeld, ASharingViolationAndAccessDeniedAreHoldsAndNothingElseIs) {
  const struct {
    const char* name;
    DWORD failure;  // of the first attempt; the second succeeds
    bool held;
    std::error_code result;
  } cases[] = {
      {"sharing violation", ERROR_SHARING_VIOLATION, true, {}},
      {"access denied", ERROR_ACCESS_DENIED, true, {}},
      {"not found", ERROR_FILE_NOT_FOUND, false, std::make_error_code(std::errc::no_such_file_or_directory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int attempts = 0;
    const std::error_code result = win32::retry_while_held(
        [&]() -> unsigned long { return ++attempts == 1 ? c.failure : ERROR_SUCCESS; }, std::chrono::seconds(60));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(attempts, c.held ? 2 : 1);
  }
}

TEST(ReplaceWholeWhileHeld, TheReplacementSucceedsOnceTheHoldEnds) {
  for (const HoldCase& c : kHolds) {
    SCOPED_TRACE(c.name);
    HeldFile file(c.share);
    ASSERT_TRUE(file.held());

    std::expected<void, std::error_code> replaced;
    std::atomic<bool> over{false};
    std::thread writer([&] {
      replaced = file.replace();
      over = true;
    });
    while (!over && !file.new_file_closed()) std::this_thread::yield();
    file.release();
    writer.join();

    ASSERT_TRUE(replaced) << replaced.error().message();
    EXPECT_EQ(test::read_file(file.path), "new");
    EXPECT_EQ(file.names(), std::set<fs::path>{file.path.filename()});
  }
}

TEST(ReplaceWholeWhileHeld, AHoldThatNeverEndsFailsTheReplacementAndLeavesTheOldFile) {
  for (const HoldCase& c : kHolds) {
    SCOPED_TRACE(c.name);
    HeldFile file(c.share);
    ASSERT_TRUE(file.held());

    const auto replaced = file.replace();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), std::errc::permission_denied) << replaced.error().message();
    file.release();
    EXPECT_EQ(test::read_file(file.path), "old text");
    EXPECT_EQ(file.names(), std::set<fs::path>{file.path.filename()});
  }
}

}  // namespace
}  // namespace quorvel::platform
