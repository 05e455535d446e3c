/*
 * Builds the data folder's path from environment variables alone, taking the first usable one and
 * touching no disk.
 */
#include "platform/local_data.hpp"

#include <cstdlib>

#include "platform/identity.hpp"

namespace quorvel::platform {

namespace {
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  // A relative value counts as unset: with XDG_DATA_HOME=data the caller goes on to HOME.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}
}  // namespace

std::optional<std::filesystem::path> default_local_data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / std::string(kAppIdentifier);
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / std::string(kAppIdentifier);
  return std::nullopt;
}

}  // namespace quorvel::platform
