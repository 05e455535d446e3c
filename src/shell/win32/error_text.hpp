#pragma once
// Messages for system calls of the shell that failed.

#include <string>
#include <string_view>

namespace quorvel::shell::win32 {

// `what`, then the calling thread's last system error number in brackets.
std::string system_error(std::string_view what);

}  // namespace quorvel::shell::win32
