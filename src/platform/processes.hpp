#pragma once
// What runs on this computer, as image names: the names a process list shows.

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::platform {

// For every running process, its short name and the last element of its argv[0] (split at '/'
// and at '\', since Wine keeps the Windows path there). Empty when the list cannot be read;
// a process that vanishes or cannot be read is left out.
std::vector<std::string> running_image_names();

// The same over a folder laid out like /proc (one folder per process id); the scan of
// running_image_names() is this over /proc.
std::vector<std::string> running_image_names_in(const std::filesystem::path& proc_root);

}  // namespace quorvel::platform
