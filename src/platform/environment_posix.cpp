/*
 * Reads one variable through getenv, keeping empty distinct from unset.
 */
#include <cstdlib>

#include "platform/environment.hpp"

namespace quorvel::platform {

std::optional<std::string> process_variable(std::string_view name) {
  // A view need not end in a null, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace quorvel::platform
