#pragma once
// The program's updater as the shell's updater settings describe it.

#include "app/updater.hpp"
#include "shell/app_config.hpp"

namespace quorvel::shell {

// The first configured manifest address, the configured public key and the package name that
// release signatures carry; the running program's own file is what an install replaces.
app::Updater make_updater(const AppConfig& config);

}  // namespace quorvel::shell
