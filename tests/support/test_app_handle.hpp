#pragma once
// An application handle for tests: a given app data folder and a folder dialog that answers as
// told, from a thread of its own, the way the desktop shell answers from its UI thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/app_handle.hpp"

namespace quorvel::test {

class TestAppHandle : public platform::AppHandle {
 public:
  enum class DialogAnswer { choose, cancel, go_away };

  explicit TestAppHandle(std::optional<std::filesystem::path> data_dir) : data_dir_(std::move(data_dir)) {}
  ~TestAppHandle() override;

  std::optional<std::filesystem::path> local_data_dir() const override { return data_dir_; }
  void pick_folder(platform::FolderPickRequest request, platform::FolderPickCallback on_done) override;

  // How the next dialogs answer: a chosen folder, a cancel, or going away without calling back.
  void answer_with(DialogAnswer answer, std::filesystem::path folder = {});
  std::vector<platform::FolderPickRequest> requests() const;

 private:
  std::optional<std::filesystem::path> data_dir_;
  mutable std::mutex mutex_;
  DialogAnswer answer_ = DialogAnswer::cancel;
  std::filesystem::path folder_;
  std::vector<platform::FolderPickRequest> requests_;
  std::vector<std::thread> dialogs_;
};

}  // namespace quorvel::test
