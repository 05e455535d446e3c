/*
 * Answers each folder pick from a new thread after 20 ms, while one mutex guards the answer
 * settings, the recorded requests and the thread list.
 */
#include "support/test_app_handle.hpp"

#include <chrono>
#include <utility>

namespace quorvel::test {

TestAppHandle::~TestAppHandle() {
  // Waits for callbacks still under way; destroying a joinable std::thread would end the process.
  for (auto& dialog : dialogs_) dialog.join();
}

void TestAppHandle::pick_folder(platform::FolderPickRequest request, platform::FolderPickCallback on_done) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  // The answer and folder are copied under the lock, so a later answer_with affects only later
  // dialogs.
  dialogs_.emplace_back([answer = answer_, folder = folder_, on_done = std::move(on_done)]() mutable {
    // Answer a little later, so the caller is already waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    switch (answer) {
      case DialogAnswer::choose: on_done(folder); break;
      case DialogAnswer::cancel: on_done(std::nullopt); break;
      case DialogAnswer::go_away: {
        // The callback is destroyed at the end of this case, uncalled.
        auto dropped = std::move(on_done);
        break;
      }
    }
  });
}

void TestAppHandle::answer_with(DialogAnswer answer, std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
  folder_ = std::move(folder);
}

std::vector<platform::FolderPickRequest> TestAppHandle::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace quorvel::test
