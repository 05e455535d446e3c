#include "platform/environment.hpp"
#include "platform/wide_text.hpp"
#include "platform/win32_support.hpp"

namespace quorvel::platform {

std::optional<std::string> process_variable(std::string_view name) {
  // The wide environment is the system's own; the narrow one of the C library is in the ANSI code
  // page and loses every character outside it. A value that is no Unicode text stays set but is not
  // UTF-8 either, as a byte environment's would be: replacing its surrogate would give a reader
  // text that was never in the variable.
  auto value = win32::variable(widen(name).c_str());
  if (!value) return std::nullopt;
  return narrow_keeping_unpaired(*value);
}

}  // namespace quorvel::platform
