#pragma once
// Whether a path names one place whatever the working folder and drive: the system's rule, not the
// standard library's, whose Windows build counts no network share or device path as absolute.

#include <filesystem>

namespace quorvel::platform {

// POSIX: the path starts with '/'. Windows: it starts with a drive letter, a colon and a separator
// ("C:\"), or with two separators, which begin a network share ("\\server\share") or a device path
// ("\\?\C:\", "\\?\UNC\server\share", "\\.\"); '/' counts as a separator. A drive without a
// separator after it ("C:WoW") is relative to that drive's working folder and a single leading
// separator ("\WoW") to the working drive, so neither is absolute.
bool is_absolute_path(const std::filesystem::path& path);

}  // namespace quorvel::platform
