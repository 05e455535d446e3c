#pragma once
// Where the system's own programs are, that the program starts by their full path so that a program
// of the same name elsewhere (beside the program, in the working folder) never runs in their place.

#include <filesystem>

namespace quorvel::platform {

// The system folder (GetSystemDirectoryW) on Windows, which holds tasklist and rundll32. Empty when
// the system names none, and on systems whose process list and browser opener start nothing from it
// (Linux reads /proc, and xdg-open is found by the program search there).
std::filesystem::path system_folder();

}  // namespace quorvel::platform
