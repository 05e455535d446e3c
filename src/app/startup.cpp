#include "app/startup.hpp"

#include <string>
#include <string_view>

#include "game/collector_addon.hpp"
#include "game/game_folder.hpp"
#include "game/progress_addon.hpp"
#include "net/app_data.hpp"
#include "net/updater.hpp"
#include "service/combat_log_parts.hpp"

namespace quorvel::app {

void remove_interrupted_writes(const net::CommandContext& context, const std::optional<std::filesystem::path>& program) {
  platform::Files& files = *context.files;
  // A kill between writing the new sign-in key and renaming it leaves the whole key in such a file.
  if (auto key = net::upload_key_path(context)) {
    files.remove_leftovers_of(*key);
    for (const std::string_view sibling : {game::kGameFolderFileName, game::kProgressFolderFileName,
                                           service::kCombatLogSpillName}) {
      files.remove_leftovers_of(key->parent_path() / std::string(sibling));
    }
  }
  // An update killed while it wrote leaves a partial copy of the program beside it.
  if (program) files.remove_leftovers_of(*program);
}

void start_before_window(const net::CommandContext& context) {
  std::optional<std::filesystem::path> program;
  if (context.updater && context.updater->package_kind == platform::UpdatePackageKind::kProgramFile) {
    if (auto file = net::program_file(*context.updater, context)) program = std::move(*file);
  }
  remove_interrupted_writes(context, program);
}

void setup_before_tray(const net::CommandContext& context) {
  load_game_root_override(context);
  if (auto addon = game::collector_addon_dir(game::addon_links(context).game_root)) {
    game::restore_collector_backup(*addon, *context.files);
  }
}

std::optional<std::filesystem::path> load_game_root_override(const net::CommandContext& context) {
  auto folder = game::saved_game_folder(context);
  // A broken override lock leaves the override as it is.
  if (folder) game::GameRootOverride::set(*folder);
  return folder;
}

}  // namespace quorvel::app
