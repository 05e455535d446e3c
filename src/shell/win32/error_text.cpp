/*
 * Appends the thread's last system error number, so call it right after the failure.
 */
#include "shell/win32/error_text.hpp"

#include "platform/last_error.hpp"

namespace quorvel::shell::win32 {

std::string system_error(std::string_view what) {
  return std::string(what) + " (system error " + std::to_string(platform::last_system_error()) + ")";
}

}  // namespace quorvel::shell::win32
