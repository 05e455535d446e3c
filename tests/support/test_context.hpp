#pragma once
// A command context for tests: a run time of its own, an environment that holds only what the test
// sets, a process list that the test writes (nothing runs until it says so), the host name
// "test-pc", a browser opener that only records the addresses it is given (or fails when told to),
// no app data folder until the test names one, a folder dialog that records what it is asked and
// answers as told (cancel until told otherwise), the system clock, default HTTP clients and
// encryption on the run time's blocking pool.
//
//   test::TestContext context;
//   context.environment.set("QUORVEL_GAME_ROOT", root.string());
//   context.set_data_folder(temp / "data");
//   context.set_running({"Wow.exe"});                 // the game runs
//   dispatch_command(call, context);
//   EXPECT_EQ(context.opened(), std::vector<std::string>{"https://quorvel.example/account/"});

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/command_context.hpp"

namespace quorvel::test {

// No updater, an empty pending update, and none of the effects that end or restart the process or
// start a program: a test that installs sets its own.
class TestContext : public net::CommandContext {
 public:
  explicit TestContext(std::size_t workers = platform::kNoThreadCap, std::size_t blocking = platform::kNoThreadCap)
      : net::CommandContext(std::make_unique<platform::AsyncRuntime>(workers, blocking)),
        images_(std::make_shared<Images>()),
        browser_(std::make_shared<Browser>()),
        data_folder_(std::make_shared<DataFolder>()),
        dialog_(std::make_shared<Dialog>()) {
    this->environment = platform::Environment();
    this->app_data_folder = [data = data_folder_] {
      std::lock_guard lock(data->mutex);
      return data->folder;
    };
    this->pick_folder = [dialog = dialog_](platform::FolderPickRequest request, platform::FolderPickCallback on_done) {
      dialog->open(std::move(request), std::move(on_done));
    };
    this->running_images = [images = images_] {
      std::lock_guard lock(images->mutex);
      return images->names;
    };
    this->host_name = [] { return std::optional<std::string>("test-pc"); };
    this->open_browser = [browser = browser_](std::string_view url) -> std::expected<void, std::string> {
      std::lock_guard lock(browser->mutex);
      if (browser->fails) return std::unexpected(std::string("The browser could not be opened"));
      browser->opened.emplace_back(url);
      return {};
    };
  }

  // The image names the process list gives from now on.
  void set_running(std::vector<std::string> names) {
    std::lock_guard lock(images_->mutex);
    images_->names = std::move(names);
  }

  // The addresses the commands opened so far, in order.
  std::vector<std::string> opened() const {
    std::lock_guard lock(browser_->mutex);
    return browser_->opened;
  }

  // The app data folder from now on; nullopt when the system names none.
  void set_data_folder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(data_folder_->mutex);
    data_folder_->folder = std::move(folder);
  }

  enum class DialogAnswer { choose, cancel, go_away };
  // How the next folder dialogs answer: a chosen folder, a cancel, or going away without calling back.
  void answer_with(DialogAnswer answer, std::filesystem::path folder = {}) {
    std::lock_guard lock(dialog_->mutex);
    dialog_->answer = answer;
    dialog_->folder = std::move(folder);
  }

  // What the folder dialogs were asked so far, in order.
  std::vector<platform::FolderPickRequest> folder_requests() const {
    std::lock_guard lock(dialog_->mutex);
    return dialog_->requests;
  }

  // From now on no browser can be started, as on a system without an opener.
  void fail_opening() {
    std::lock_guard lock(browser_->mutex);
    browser_->fails = true;
  }

 private:
  struct Images {
    std::mutex mutex;
    std::vector<std::string> names;
  };
  struct Browser {
    mutable std::mutex mutex;
    std::vector<std::string> opened;
    bool fails = false;
  };
  struct DataFolder {
    std::mutex mutex;
    std::optional<std::filesystem::path> folder;
  };
  // Each dialog answers on a thread of its own, as a window's dialog answers on the window's thread,
  // a little later, so that the command is already waiting.
  struct Dialog {
    mutable std::mutex mutex;
    DialogAnswer answer = DialogAnswer::cancel;
    std::filesystem::path folder;
    std::vector<platform::FolderPickRequest> requests;
    std::vector<std::thread> answering;

    void open(platform::FolderPickRequest request, platform::FolderPickCallback on_done) {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(request));
      answering.emplace_back([chosen = answer, folder = folder, on_done = std::move(on_done)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        switch (chosen) {
          case DialogAnswer::choose: on_done(folder); break;
          case DialogAnswer::cancel: on_done(std::nullopt); break;
          case DialogAnswer::go_away: {
            auto dropped = std::move(on_done);
            break;
          }
        }
      });
    }
    ~Dialog() {
      for (auto& thread : answering) thread.join();
    }
  };
  std::shared_ptr<Images> images_;
  std::shared_ptr<Browser> browser_;
  std::shared_ptr<DataFolder> data_folder_;
  std::shared_ptr<Dialog> dialog_;
};

}  // namespace quorvel::test
