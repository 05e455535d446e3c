#pragma once
// Another writer in a shared folder who swaps a folder for a link, as fast as it can, while the
// program removes or writes into it: the folder moves aside, a link to another folder takes its
// place, then the link goes and the folder comes back. A step that fails (the folder is gone, its
// name is taken by now) is skipped, so that the swapping goes on whatever the program does.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "support/hang_limit.hpp"

namespace quorvel::test {

class LinkSwapper {
 public:
  LinkSwapper(std::filesystem::path folder, std::filesystem::path aside, std::filesystem::path target)
      : folder_(std::move(folder)), aside_(std::move(aside)), target_(std::move(target)), thread_([this] { run(); }) {}
  ~LinkSwapper() { stop(); }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  // True once a link has stood in the folder's place; false when none could be made before the hang limit.
  bool wait_for_first_link() const {
    const auto give_up = std::chrono::steady_clock::now() + kHangLimit;
    while (links_ == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    return links_ > 0;
  }

  // Ends the swapping after a whole round: the folder is back in its place unless something else
  // took its place or it was removed.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  int links() const { return links_; }

  // Whether this system lets the tests make a link to a folder (Wine may not), tried in `scratch`.
  static bool links_can_be_made(const std::filesystem::path& scratch) {
    std::error_code error;
    std::filesystem::create_directories(scratch / "link-target", error);
    std::filesystem::create_directory_symlink(scratch / "link-target", scratch / "link", error);
    const bool made = !error && std::filesystem::is_symlink(scratch / "link", error);
    std::filesystem::remove(scratch / "link", error);
    std::filesystem::remove(scratch / "link-target", error);
    return made;
  }

 private:
  void run() {
    while (!stop_) {
      std::error_code ignored;
      // Only the folder itself is swapped: while it is missing, nothing is put there.
      std::filesystem::rename(folder_, aside_, ignored);
      if (ignored) continue;
      std::filesystem::create_directory_symlink(target_, folder_, ignored);
      if (!ignored) ++links_;
      if (!ignored) std::filesystem::remove(folder_, ignored);
      std::filesystem::rename(aside_, folder_, ignored);
    }
  }

  const std::filesystem::path folder_;
  const std::filesystem::path aside_;
  const std::filesystem::path target_;
  std::atomic<bool> stop_{false};
  std::atomic<int> links_{0};
  std::thread thread_;
};

}  // namespace quorvel::test
