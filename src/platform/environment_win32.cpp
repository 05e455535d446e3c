#include "platform/environment.hpp"
#include "platform/wide_text.hpp"
#include "platform/win32_support.hpp"

namespace quorvel::platform {

std::optional<std::string> process_variable(std::string_view name) {
  // The wide environment is the system's own; the narrow one of the C library is in the ANSI code
  // page and loses every character outside it.
  auto value = win32::variable(widen(name).c_str());
  if (!value) return std::nullopt;
  return lossy_narrow(*value);
}

}  // namespace quorvel::platform
