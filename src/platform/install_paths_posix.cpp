/*
 * Builds both candidates from one Wine prefix, so without a prefix the list is empty.
 */
#include "platform/install_paths.hpp"

#include <optional>

namespace quorvel::platform {

namespace {

std::optional<std::filesystem::path> wine_prefix(const Environment& environment) {
  // An empty variable counts as unset: with WINEPREFIX="" and HOME=/home/u the prefix is
  // /home/u/.wine.
  auto prefix = environment.get("WINEPREFIX");
  if (prefix && !prefix->empty()) return std::filesystem::path(*prefix);
  auto home = environment.get("HOME");
  if (home && !home->empty()) return std::filesystem::path(*home) / ".wine";
  return std::nullopt;
}

}  // namespace

std::vector<std::filesystem::path> default_install_folders(const Environment& environment) {
  auto prefix = wine_prefix(environment);
  if (!prefix) return {};
  const auto drive = *prefix / "drive_c";
  return {drive / "Program Files (x86)" / "World of Warcraft", drive / "Program Files" / "World of Warcraft"};
}

}  // namespace quorvel::platform
