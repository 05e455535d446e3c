#include "shell/app_updater.hpp"

namespace quorvel::shell {

app::Updater make_updater(const AppConfig& config) {
  app::Updater updater;
  if (!config.updater.endpoints.empty()) updater.endpoint = config.updater.endpoints.front();
  updater.public_key = config.updater.public_key;
  updater.program = config.package_name;
  updater.current_version = config.version;
  updater.installer_mode = config.updater.windows_install_mode;
  return updater;
}

}  // namespace quorvel::shell
