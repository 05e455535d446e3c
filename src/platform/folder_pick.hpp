#pragma once
// What the system's folder dialog is asked, and how it answers.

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

// Shows the system's folder dialog. May be called from any thread; the window that owns the dialog
// moves to its own thread itself and never blocks the caller.
using FolderPicker = std::function<void(FolderPickRequest request, FolderPickCallback on_done)>;

}  // namespace quorvel::platform
