#pragma once
// An application handle for tests: the app data folder is a path the test chooses (usually inside
// a TempDir), or none at all; folder picks answer with a preset folder.

#include <filesystem>
#include <optional>

#include "platform/app_handle.hpp"

namespace quorvel::test {

class TestApp : public platform::AppHandle {
 public:
  explicit TestApp(std::optional<std::filesystem::path> data_dir) : data_dir_(std::move(data_dir)) {}

  std::optional<std::filesystem::path> local_data_dir() const override { return data_dir_; }

  void pick_folder(platform::FolderPickRequest, platform::FolderPickCallback on_done) override {
    if (on_done) on_done(picked_folder);
  }

  std::optional<std::filesystem::path> picked_folder;

 private:
  std::optional<std::filesystem::path> data_dir_;
};

}  // namespace quorvel::test
