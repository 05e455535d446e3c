// Installs a downloaded update as the program does: the package (the file given as the argument,
// a stand-in installer) is taken out of the pending update and handed to the updater with the
// shell's settings, which starts it in the passive mode and ends this process with 0. Printing the
// command's error and ending with 1 means the install failed.

#include <cstdio>
#include <vector>

#include "app/pending_update.hpp"
#include "app/update_commands.hpp"
#include "app/updater.hpp"
#include "platform/file.hpp"
#include "shell/app_config.hpp"
#include "shell/app_updater.hpp"

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc != 2) return 2;
  auto bytes = platform::system_files().read_whole(argv[1], app::kPackageLimit);
  if (!bytes) return 2;
  auto context = shell::generated_config(shell::embedded_assets());
  app::Updater updater = shell::make_updater(*context);
  app::PendingUpdate pending;
  app::DownloadedUpdate update{{"0.17.0", {}}, std::vector<std::uint8_t>(bytes->begin(), bytes->end())};
  if (!pending.store(std::move(update))) return 2;
  auto installed = app::update_install(&updater, &pending);
  std::printf("%s\n", installed ? "the install returned" : installed.error().c_str());
  return 1;
}
