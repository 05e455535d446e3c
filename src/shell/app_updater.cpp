#include "shell/app_updater.hpp"

namespace quorvel::shell {

app::Updater make_updater(const AppContext& context) {
  app::Updater updater;
  if (!context.updater.endpoints.empty()) updater.endpoint = context.updater.endpoints.front();
  updater.public_key = context.updater.public_key;
  updater.program = context.package_name;
  updater.current_version = context.version;
  updater.installer_mode = context.updater.windows_install_mode;
  return updater;
}

}  // namespace quorvel::shell
