#pragma once
// The application handle: what commands below the shell may ask of the desktop shell.
// The GTK shell and the headless host implement it; tests give their own with a temporary folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvel::platform {

struct FolderPickRequest {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
  // The label of the window the dialog should belong to, when that window exists.
  std::optional<std::string> parent_window;
};

// Called at most once with the chosen folder, or with nullopt when the user cancelled. When the
// dialog goes away without answering, the callback is destroyed without ever being called; the
// waiting side must treat that as "closed unexpectedly".
using FolderPickCallback = std::function<void(std::optional<std::filesystem::path>)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The per-user local data folder of this application (not created here), or nullopt when the
  // system names none.
  virtual std::optional<std::filesystem::path> local_data_dir() const = 0;

  // Shows the system's folder dialog. May be called from any thread; the implementation moves
  // to its UI thread itself and must never block the caller.
  virtual void pick_folder(FolderPickRequest request, FolderPickCallback on_done) = 0;
};

// The system's rule for the per-user local data folder: $XDG_DATA_HOME/<identifier>, else
// $HOME/.local/share/<identifier>; on Windows the user's local application-data known folder joined
// with the identifier. nullopt when the system names no such folder.
std::optional<std::filesystem::path> default_local_data_dir();

}  // namespace quorvel::platform
