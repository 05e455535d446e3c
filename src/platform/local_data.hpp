#pragma once
// Where this application keeps its data for the user.

#include <filesystem>
#include <optional>

namespace quorvel::platform {

// The per-user local data folder of this application (not created here), or nullopt when the
// system names none. On Linux: $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>,
// each only when the variable gives an absolute path; on Windows the user's local
// application-data known folder joined with the identifier.
std::optional<std::filesystem::path> default_local_data_dir();

}  // namespace quorvel::platform
