#pragma once
// What runs on this computer, as image names: the names a process list shows.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// For every running process, its short name and the last element of its argv[0] (split at '/'
// and at '\', since Wine keeps the Windows path there). Empty when the list cannot be read;
// a process that vanishes or cannot be read is left out. The system folder plays no part here.
// On Windows: the values that `tasklist /NH /FO CSV` prints, as given by
// image_names_in_process_list, with tasklist.exe started by its full path in `system_folder` (see
// system_folder.hpp), never searched for, without a console window, and read to its end. Empty when
// it cannot be started or its output not read.
std::vector<std::string> running_image_names(const std::filesystem::path& system_folder);

// A folder laid out like /proc (one folder per process id) read as above; on Linux
// running_image_names is this over /proc.
std::vector<std::string> running_image_names_in(const std::filesystem::path& proc_root);

// The values of a process list in tasklist's CSV form: the output taken as UTF-8 (a bad byte
// becomes U+FFFD), then the text between each double quote and the next one, for every quote but
// the last (the text between two values, such as the comma, is one too). A name is thus among the
// values exactly when the output holds it with a quote directly before and after it: "xwow.exe"
// or "wow.exe.bak" never give "wow.exe", a quote left open on an earlier line does not hide it.
std::vector<std::string> image_names_in_process_list(std::string_view output);

}  // namespace quorvel::platform
