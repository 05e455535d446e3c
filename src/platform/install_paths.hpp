#pragma once
// Where the game is installed when nobody has told us: the two standard install folders inside
// the Wine prefix, in the order they are searched.

#include <filesystem>
#include <vector>

#include "platform/environment.hpp"

namespace quorvel::platform {

// ${WINEPREFIX:-$HOME/.wine}/drive_c/Program Files (x86)/World of Warcraft, then the same under
// Program Files. Empty when neither WINEPREFIX nor HOME names a folder. Not tested for existence.
std::vector<std::filesystem::path> default_install_folders(const Environment& environment);

}  // namespace quorvel::platform
