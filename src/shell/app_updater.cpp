/*
 * Connects the shell to the net module: one function copies the updater settings out of the
 * configuration, the other fills a command context's process hooks with the platform's functions.
 */
#include "shell/app_updater.hpp"

#include <cstdio>
#include <string>

#include "platform/installer.hpp"
#include "platform/process.hpp"
#include "platform/self_exe.hpp"

namespace quorvel::shell {

net::Updater make_updater(const AppConfig& config) {
  net::Updater updater;
  // Only the first endpoint is used; an empty list leaves the updater's default in place.
  if (!config.updater.endpoints.empty()) updater.endpoint = config.updater.endpoints.front();
  updater.public_key = config.updater.public_key;
  updater.program = config.package_name;
  updater.current_version = config.version;
  updater.installer_mode = config.updater.windows_install_mode;
  return updater;
}

void use_own_process(net::CommandContext& commands) {
  commands.program_path = platform::running_program_path;
  commands.restart = platform::restart_as;
  commands.start_installer = platform::kInstallerStart;  // none where packages are program files
  commands.end_process = platform::end_process_now;
  commands.write_error = [](std::string_view line) {
    // The view need not end in a null character, which %s requires, hence the copy.
    std::fprintf(stderr, "%s\n", std::string(line).c_str());
    std::fflush(nullptr);
  };
}

}  // namespace quorvel::shell
