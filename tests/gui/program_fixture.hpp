#pragma once
// The real program started as its own process on the private desktop, with its own home, app data
// and runtime folders under a throw-away folder: the fixture of the tests of the whole program.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gui_support.hpp"
#include "support/child_process.hpp"

namespace quorvel::gui_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(display(), nullptr);
    ASSERT_TRUE(wait_for_window_manager());
    ASSERT_TRUE(wait_for_tray_host());
    root_ = fs::path("/tmp") / ("qgui-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "rt");
    fs::permissions(root_ / "rt", fs::perms::owner_all);
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(remove_folder_once_left(root_)) << root_;
  }

  // Starts the program with its own home, app data and runtime folders; its standard error goes
  // to stderr.txt in the test's folder.
  pid_t launch(std::vector<std::string> args = {}, bool with_display = true) {
    std::vector<std::string_view> dropped{"HOME=", "XDG_", "TMPDIR="};
    if (!with_display) dropped.push_back("DISPLAY=");
    std::vector<std::string> env = test::environment_without(dropped);
    if (desktop_folders_) {
      env.push_back("HOME=" + (root_ / "home").string());
      env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
      env.push_back("XDG_RUNTIME_DIR=" + (root_ / "rt").string());
    } else {
      // No home, data or runtime folder; the toolkit's own caches still stay in the test's folder.
      env.push_back("TMPDIR=" + (root_ / "tmp").string());
      env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
      env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string err = (root_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = test::start_program(program_, std::move(args), std::move(env), &actions);
    EXPECT_GT(pid, 0);
    posix_spawn_file_actions_destroy(&actions);
    children_.push_back(pid);
    return pid;
  }

  std::string standard_error() {
    std::ifstream in(root_ / "stderr.txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The exit code once the process ended within the limit; nullopt when it still runs.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit = 20s) {
    std::optional<int> code;
    spin_until(
        [&] {
          int status = 0;
          if (::waitpid(pid, &status, WNOHANG) != pid) return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          std::erase(children_, pid);
          return true;
        },
        limit);
    return code;
  }

  // The program's window, once the window manager manages it and it is visible.
  Window main_window(pid_t pid) {
    std::optional<Window> window;
    EXPECT_TRUE(spin_until([&] {
      window = find_client(pid, "Quorvel Uploader");
      return window && is_viewable(*window);
    }));
    return window.value_or(None);
  }

  // The tray icon embedded in the tray host (the status icon is named "main").
  std::optional<Window> tray_icon() {
    std::optional<Window> icon;
    spin_until([&] {
      for (Window w : all_windows()) {
        if (window_class(w) == "main" && is_viewable(w)) {
          icon = w;
          return true;
        }
      }
      return false;
    });
    return icon;
  }

  bool hidden(Window window) {
    return spin_until([&] { return !is_viewable(window); }, 10s);
  }
  bool shown_and_active(Window window) {
    return spin_until([&] { return is_viewable(window) && active_window() == window; }, 10s);
  }

  // The program's game-folder file in the app data folder that launch() gives it.
  fs::path game_folder_file() const { return root_ / "data" / "net.quorvel.uploader" / "game-folder.txt"; }

  // A started program is fully up: its window is shown, the setup step has built the tray, and
  // its event loop answers a second launch. Ends it by closing the window.
  void expect_running_and_close(pid_t pid) {
    Window window = main_window(pid);
    ASSERT_NE(window, None);
    EXPECT_TRUE(tray_icon().has_value());
    pid_t second = launch();
    EXPECT_EQ(wait_exit(second), 0);
    close_window(window);
    EXPECT_EQ(wait_exit(pid), 0);
  }

  fs::path program_ = QUORVEL_PROGRAM;
  fs::path root_;
  std::vector<pid_t> children_;
  bool desktop_folders_ = true;
};

}  // namespace quorvel::gui_test
