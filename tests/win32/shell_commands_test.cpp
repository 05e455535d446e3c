// The Windows shell as the program puts it together (run_app): its window "main", and the
// commands' context with the program's updater, connected to the shell's folder dialog. The
// commands run as the page's calls would run them: the update commands against the stand-in
// service's manifest and a package signed with the real minisign tool, and browse_game_folder with
// the system's folder dialog, which a thread of the test answers as a player would.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "collection/json.hpp"
#include "platform/path_text.hpp"
#include "platform/wide_text.hpp"
#include "shell/app_config.hpp"
#include "shell/app_updater.hpp"
#include "shell/win32/win_shell.hpp"
#include "support/hang_limit.hpp"
#include "support/minisign_tool.hpp"
#include "support/scratch.hpp"
#include "support/stand_in_service.hpp"

namespace quorvel::shell::win32 {
namespace {

namespace fs = std::filesystem;
using collection::Json;

// The program's shell and the commands' context, connected as run_app connects them.
struct Program {
  Program()
      : config(generated_config(embedded_assets())),
        shell(config->windows.front(), config->product_name) {
    commands.updater = make_updater(*config);
    connect_commands(shell, commands);
  }

  app::CommandResult run(std::string_view name) {
    const app::CommandRow* row = app::find_command(app::command_table(), name);
    EXPECT_NE(row, nullptr) << name;
    if (row == nullptr) return std::unexpected(std::string("no such command"));
    app::Args args;
    return row->handler(app::CommandInput{name, args, commands});
  }

  std::unique_ptr<AppConfig> config;
  WinShell shell;
  net::CommandContext commands;
};

TEST(WindowsProgram, TheUpdateCommandsReachTheShellsUpdater) {
  test::TempFolder temp;
  test::StandInService service;
  const test::MinisignKeys keys = test::make_minisign_keys(temp.path(), "release");
  const std::string installer = "the installer of 0.17.0";
  test::write_file(temp / "package", installer);
  const std::string signature = test::minisign_sign(keys, temp / "package", "quorvel-uploader 0.17.0 windows-x86_64");
  service.publish_update("0.17.0", {{"windows-x86_64", "quorvel-uploader", installer, signature}});

  Program program;
  // The program's updater as the configuration makes it, pointed at the stand-in's site.
  net::Updater& updater = *program.commands.updater;
  updater.endpoint = service.url() + "/downloads/quorvel-uploader/updater.json";
  updater.public_key = keys.setting;
  updater.allow_loopback_http = true;
  updater.installer_folder = temp / "temp";
  fs::create_directories(updater.installer_folder);
  std::vector<std::string> events;
  program.commands.start_installer = [&](const platform::HeldInstaller& held, std::span<const std::string> arguments) {
    events.push_back("start " + test::read_file(held.path()) + " " + arguments[0]);
    return std::error_code();
  };
  program.commands.end_process = [&](int code) { events.push_back("end " + std::to_string(code)); };

  auto checked = program.run("update_check");
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(**checked, Json(R"({"available":true,"current":"0.16.0","version":"0.17.0"})"));
  auto downloaded = program.run("update_download");
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(**downloaded, Json("0.17.0"));
  auto installed = program.run("update_install");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_FALSE(installed->has_value()) << "update_install gives no reply";
  EXPECT_EQ(events, (std::vector<std::string>{"start " + installer + " /passive", "end 0"}));
}

// The folder dialog of the window "main", found as a player sees it: by its title.
HWND find_dialog() {
  const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    HWND dialog = FindWindowW(nullptr, L"Choose your game folder");
    if (dialog != nullptr && IsWindowVisible(dialog)) return dialog;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

TEST(WindowsProgram, BrowseGameFolderShowsTheSystemsFolderDialogModalToMain) {
  test::TempFolder temp;
  const fs::path install = temp / "World of Warcraft";
  fs::create_directories(install / "_forever_" / "WTF");
  struct Case {
    const char* what;
    WPARAM button;
    Json expected;
  };
  // Wine's dialog can be cancelled from outside; a folder cannot be chosen that way there (its Open
  // button with no name typed leaves it open, and a typed name stops its thread), so every dialog
  // here is cancelled, and the player's answer comes through as null each time.
  const std::vector<Case> cases = {
      {"cancel", IDCANCEL, Json(nullptr)},
      {"closed by its cancel command again", IDCANCEL, Json(nullptr)},
  };
  Program program;
  program.commands.environment = platform::Environment();
  program.commands.environment.set("QUORVEL_GAME_ROOT", platform::path_text(install / "_forever_"));
  ASSERT_TRUE(program.shell.open());
  ASSERT_TRUE(program.shell.create_windows());
  const auto main = static_cast<HWND>(program.shell.main_window()->native_handle());

  // One dialog after the other, while the window's thread runs the program's loop.
  std::vector<app::CommandResult> answers;
  std::thread browsing([&] {
    for (std::size_t i = 0; i < cases.size(); ++i) answers.push_back(program.run("browse_game_folder"));
    program.shell.request_exit(0);
  });
  std::vector<HWND> owners;
  std::thread player([&] {
    for (const Case& c : cases) {
      HWND dialog = find_dialog();
      owners.push_back(dialog != nullptr ? GetWindow(dialog, GW_OWNER) : nullptr);
      if (dialog == nullptr) return;
      PostMessageW(dialog, WM_COMMAND, c.button, 0);
      // The next dialog is another window.
      const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
      while (IsWindow(dialog) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  });
  program.shell.run_loop();
  player.join();
  browsing.join();
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_LT(i, owners.size()) << "no dialog";
    EXPECT_EQ(owners[i], main) << "the dialog belongs to \"main\"";
    ASSERT_TRUE(answers[i]) << answers[i].error();
    ASSERT_TRUE(answers[i]->has_value());
    EXPECT_EQ(**answers[i], cases[i].expected);
  }
}

}  // namespace
}  // namespace quorvel::shell::win32
