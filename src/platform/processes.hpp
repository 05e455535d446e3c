#pragma once
// What runs on this computer, as image names: the names a process list shows.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// For every running process, its short name and the last element of its argv[0] (split at '/'
// and at '\', since Wine keeps the Windows path there). Empty when the list cannot be read;
// a process that vanishes or cannot be read is left out.
// On Windows: the values that the system's `tasklist /NH /FO CSV` prints, started without a console
// window and read to its end (image name, process id, session name and number, memory), as given by
// image_names_in_process_list. Empty when tasklist cannot be started or its output not read.
std::vector<std::string> running_image_names();

// A folder laid out like /proc (one folder per process id) read as above; on Linux
// running_image_names() is this over /proc.
std::vector<std::string> running_image_names_in(const std::filesystem::path& proc_root);

// The values of a process list in tasklist's CSV form: the output taken as UTF-8 (a bad byte
// becomes U+FFFD), then the text between each opening double quote and the next one. A name thus
// counts only whole, as the quotes enclose it: "xwow.exe" or "wow.exe.bak" never give "wow.exe".
std::vector<std::string> image_names_in_process_list(std::string_view output);

}  // namespace quorvel::platform
