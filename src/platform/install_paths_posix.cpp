#include "platform/install_paths.hpp"

#include <cstdlib>
#include <optional>

namespace quorvel::platform {

namespace {

std::optional<std::filesystem::path> wine_prefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && *prefix != '\0') return std::filesystem::path(prefix);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".wine";
  return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> default_install_folders() {
  auto prefix = wine_prefix();
  if (!prefix) return {};
  const auto drive = *prefix / "drive_c";
  return {drive / "Program Files (x86)" / "World of Warcraft", drive / "Program Files" / "World of Warcraft"};
}

}  // namespace quorvel::platform
