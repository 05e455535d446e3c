#pragma once
// The program's 28 commands, as the page calls them.

#include <span>
#include <string_view>

#include "app/command.hpp"

namespace quorvel::app {

std::span<const CommandRow> command_table();

// The row with exactly this name (byte for byte), or null.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name);

}  // namespace quorvel::app
