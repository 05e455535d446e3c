#include "platform/environment.hpp"

#include <cstdlib>

namespace quorvel::platform {

Environment Environment::of_process() {
  Environment environment;
  environment.process_ = true;
  return environment;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  if (auto found = overrides_.find(name); found != overrides_.end()) return found->second;
  if (!process_) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void Environment::set(std::string name, std::optional<std::string> value) {
  overrides_.insert_or_assign(std::move(name), std::move(value));
}

}  // namespace quorvel::platform
