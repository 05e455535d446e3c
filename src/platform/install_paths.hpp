#pragma once
// Where the game is installed when nobody has told us: the two standard install folders, in the
// order they are searched (on Linux inside the Wine prefix).

#include <filesystem>
#include <vector>

#include "platform/environment.hpp"

namespace quorvel::platform {

// ${WINEPREFIX:-$HOME/.wine}/drive_c/Program Files (x86)/World of Warcraft, then the same under
// Program Files; empty when neither WINEPREFIX nor HOME names a folder. On Windows
// C:\Program Files (x86)\World of Warcraft, then C:\Program Files\World of Warcraft, whatever the
// environment. Not tested for existence.
std::vector<std::filesystem::path> default_install_folders(const Environment& environment);

}  // namespace quorvel::platform
