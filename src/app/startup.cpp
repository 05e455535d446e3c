#include "app/startup.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "collection/lib.hpp"
#include "game/game_folder.hpp"
#include "net/app_data.hpp"

namespace quorvel::app {

namespace {

// A broken override lock leaves the override as it is.
void store_game_root_override(const std::filesystem::path& folder) { game::GameRootOverride::set(folder); }

}  // namespace

std::optional<std::filesystem::path> saved_game_folder(const platform::AppHandle& app) {
  auto key_path = net::upload_key_path(app);
  if (!key_path) return std::nullopt;
  std::filesystem::path file_path = key_path->parent_path() / "game-folder.txt";

  std::ifstream file(file_path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || !collection::is_valid_utf8(text)) return std::nullopt;

  std::string_view trimmed = net::trim_unicode_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  std::filesystem::path candidate{std::string(trimmed)};
  std::error_code error;
  if (!std::filesystem::is_directory(candidate, error) || error) return std::nullopt;
  return candidate;
}

std::optional<std::filesystem::path> load_game_root_override(const platform::AppHandle& app) {
  auto folder = saved_game_folder(app);
  if (folder) store_game_root_override(*folder);
  return folder;
}

}  // namespace quorvel::app
