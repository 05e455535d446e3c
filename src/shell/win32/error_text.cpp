#include "shell/win32/error_text.hpp"

#include <windows.h>

namespace quorvel::shell::win32 {

std::string system_error(std::string_view what) {
  return std::string(what) + " (system error " + std::to_string(GetLastError()) + ")";
}

}  // namespace quorvel::shell::win32
