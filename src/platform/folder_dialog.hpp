#pragma once
// The system's folder dialog of the Windows shell (the GTK shell has its own on other systems, so
// this seam has a Windows body alone).

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/folder_pick.hpp"

namespace quorvel::platform {

// Shows the dialog for one folder of the file system, titled and starting as `request` says, modal
// to `owner` (a window of the calling thread, or null for none), and waits for the player while the
// thread's messages go on being delivered. Gives the chosen folder, nullopt when the player
// cancelled, or the system's error when the dialog could not be shown.
std::expected<std::optional<std::filesystem::path>, std::error_code> show_folder_dialog(const FolderPickRequest& request,
                                                                                        void* owner);

}  // namespace quorvel::platform
