// Installs a downloaded update as the program does: the package (the file given as the argument,
// a stand-in installer) is taken out of the pending update and handed to the updater with the
// shell's settings, which writes it, starts it in the passive mode and ends this process with 0.
// Just before the start, while the updater holds the installer, another opener tries what would
// swap it, and the probe prints each outcome on a line of its own, "refused" or "done":
//   write <outcome>         opening the installer's file for writing
//   delete <outcome>        removing the installer's file
//   move-folder <outcome>   renaming the installer's folder
// Printing the command's error and ending with 1 means the install failed.

#include <windows.h>

#include <cstdio>
#include <vector>

#include "net/command_context.hpp"
#include "net/update_commands.hpp"
#include "net/updater.hpp"
#include "platform/file.hpp"
#include "shell/app_config.hpp"
#include "shell/app_updater.hpp"

namespace {

void report(const char* attempt, bool done) {
  std::printf("%s %s\n", attempt, done ? "done" : "refused");
  std::fflush(stdout);
}

// What another program could do to the installer between its write and its start.
void try_to_swap(const std::filesystem::path& installer) {
  HANDLE writing = CreateFileW(installer.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  report("write", writing != INVALID_HANDLE_VALUE);
  if (writing != INVALID_HANDLE_VALUE) CloseHandle(writing);
  report("delete", DeleteFileW(installer.c_str()) != FALSE);
  const std::filesystem::path folder = installer.parent_path();
  const std::filesystem::path moved = folder.native() + L"-moved";
  const bool folder_moved = MoveFileW(folder.c_str(), moved.c_str()) != FALSE;
  report("move-folder", folder_moved);
  // Put back, so that a start that was not held still finds what the updater wrote.
  if (folder_moved) MoveFileW(moved.c_str(), folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc != 2) return 2;
  auto bytes = platform::system_files().read_whole(argv[1], net::kPackageLimit);
  if (!bytes) return 2;
  auto config = shell::generated_config(shell::embedded_assets());
  // The program's context, whose installer start first tries to swap what was written.
  net::CommandContext commands;
  shell::use_own_process(commands);
  commands.updater = shell::make_updater(*config);
  commands.start_installer = [](const platform::HeldInstaller& installer, std::span<const std::string> arguments) {
    try_to_swap(installer.path());
    return platform::start_installer(installer, arguments);
  };
  net::DownloadedUpdate update{{"0.17.0", {}}, std::vector<std::uint8_t>(bytes->begin(), bytes->end())};
  if (!commands.pending_update.store(std::move(update))) return 2;
  auto installed = net::update_install(commands);
  std::printf("%s\n", installed ? "the install returned" : installed.error().c_str());
  return 1;
}
