#include "platform/host_name.hpp"
#include "platform/wide_text.hpp"
#include "platform/win32_support.hpp"

namespace quorvel::platform {

std::optional<std::string> host_name() {
  // The name the user sees for this PC is the one the system puts in COMPUTERNAME; a value that is
  // not Unicode text counts as none.
  auto name = win32::variable(L"COMPUTERNAME");
  if (!name) return std::nullopt;
  return narrow(*name);
}

}  // namespace quorvel::platform
