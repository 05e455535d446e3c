/*
 * Looks a name up in the overrides first, and in the process's environment only when process_ is
 * set.
 */
#include "platform/environment.hpp"

namespace quorvel::platform {

Environment Environment::of_process() {
  Environment environment;
  environment.process_ = true;
  return environment;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  // A stored nullopt also ends the lookup, hiding the process's value.
  if (auto found = overrides_.find(name); found != overrides_.end()) return found->second;
  if (!process_) return std::nullopt;
  return process_variable(name);
}

void Environment::set(std::string name, std::optional<std::string> value) {
  overrides_.insert_or_assign(std::move(name), std::move(value));
}

}  // namespace quorvel::platform
