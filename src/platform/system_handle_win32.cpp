/*
 * Closes a HANDLE at most once: value_ is already -1 when CloseHandle runs, so a failure is not
 * retried.
 */
#include <windows.h>

#include "platform/system_handle.hpp"
#include "platform/win32_support.hpp"

namespace quorvel::platform {

std::error_code SystemHandle::close() {
  if (value_ < 0) return {};
  const auto handle = reinterpret_cast<HANDLE>(std::exchange(value_, -1));
  return ::CloseHandle(handle) ? std::error_code() : win32::last_error();
}

}  // namespace quorvel::platform
