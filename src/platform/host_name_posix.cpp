#include "platform/host_name.hpp"

#include <unistd.h>

#include <array>
#include <cstring>

namespace quorvel::platform {

std::optional<std::string> host_name() {
  // POSIX leaves the result unterminated when the name is cut; the extra byte keeps it terminated.
  std::array<char, 256 + 1> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size() - 1));
}

}  // namespace quorvel::platform
