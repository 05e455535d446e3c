/*
 * Closes a descriptor at most once: value_ is already -1 when close runs, so a failure is reported
 * but not retried.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/system_handle.hpp"

namespace quorvel::platform {

std::error_code SystemHandle::close() {
  if (value_ < 0) return {};
  const int result = ::close(static_cast<int>(std::exchange(value_, -1)));
  return result == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
}

}  // namespace quorvel::platform
