#pragma once
// The program's updater as the shell's updater settings describe it, and what an install does to
// this process.

#include "net/command_context.hpp"
#include "net/updater.hpp"
#include "shell/app_config.hpp"

namespace quorvel::shell {

// The first configured manifest address, the configured public key and the package name that
// release signatures carry; the running program's own file is what an install replaces.
net::Updater make_updater(const AppConfig& config);

// Gives the commands' context this process's own install effects: the running program's path, the
// restart in place, the installer's start, the end of the process and its standard error.
void use_own_process(net::CommandContext& commands);

}  // namespace quorvel::shell
