#include "game/game_commands.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "collection/utf8.hpp"
#include "game/game_folder.hpp"
#include "platform/absolute_path.hpp"
#include "platform/install_paths.hpp"
#include "platform/path_text.hpp"
#include "net/app_data.hpp"

namespace quorvel::game {

namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

// Where the folder dialog opens: beside the current game root, else in the first default install
// folder that exists, else wherever the dialog likes.
std::optional<fs::path> dialog_start_folder(const platform::Environment& environment, platform::Files& files) {
  if (auto root = resolve_game_root(environment, files)) {
    if (auto parent = parent_folder(*root)) return parent;
  }
  for (const auto& folder : platform::default_install_folders(environment)) {
    if (is_existing_folder(folder, files)) return folder;
  }
  return std::nullopt;
}

// The sending side of the dialog's one-shot channel. It lives inside the completion callback; when
// the last copy of the callback is destroyed without having been called, the promise is dropped
// unanswered and the receiver sees a broken promise.
struct FolderPickSender {
  std::promise<std::optional<fs::path>> promise;
  std::once_flag sent;

  void send(std::optional<fs::path> answer) {
    std::call_once(sent, [&] { promise.set_value(std::move(answer)); });
  }
};

}  // namespace

std::expected<std::string, std::string> game_folder(const platform::Environment& environment, platform::Files& files) {
  auto root = resolve_game_root(environment, files);
  if (!root) return std::unexpected(std::move(root.error()));
  return platform::path_text(*root);
}

std::string game_folders_from(const std::optional<fs::path>& chosen, const std::vector<fs::path>& install_folders,
                              platform::Files& files) {
  std::vector<fs::path> candidates;
  if (chosen) {
    if (auto parent = parent_folder(*chosen)) candidates.push_back(std::move(*parent));
  }
  for (const auto& folder : install_folders) {
    if (std::find(candidates.begin(), candidates.end(), folder) == candidates.end()) candidates.push_back(folder);
  }

  std::vector<GameFolder> rows;
  for (const auto& candidate : candidates) {
    for (auto& row : list_flavors(candidate, files)) {
      const bool seen = std::any_of(rows.begin(), rows.end(), [&](const GameFolder& taken) { return taken.path == row.path; });
      if (!seen) rows.push_back(std::move(row));
    }
  }
  return serialize_game_folders(rows);
}

std::expected<std::string, std::string> game_folders(const platform::Environment& environment, platform::Files& files) {
  return game_folders_from(GameRootOverride::get(), platform::default_install_folders(environment), files);
}

std::expected<std::string, std::string> set_game_root(const net::CommandContext& context, std::string_view path) {
  platform::Files& files = *context.files;
  // Arguments arrive as JSON strings, so this only guards against callers that bypass decoding.
  if (!collection::is_valid_utf8(path)) return fail(kNotAGameFolderMessage);
  const fs::path folder = platform::path_from_text(net::trim_unicode_whitespace(path));
  if (!platform::is_absolute_path(folder) || !is_existing_folder(folder, files) ||
      !has_wtf_or_interface(folder, files)) {
    return fail(kNotAGameFolderMessage);
  }

  const std::string text = platform::path_text(folder);
  if (auto saved = save_game_folder(context, text); !saved) return std::unexpected(std::move(saved.error()));

  // A broken lock reads as "no folder chosen" everywhere; the saved file still brings the choice
  // back at the next start.
  GameRootOverride::set(folder);
  return text;
}

std::expected<std::optional<fs::path>, std::string> wait_for_folder_pick(FolderPickReceiver receiver) {
  try {
    return receiver.get();
  } catch (const std::future_error&) {
    return fail(kFolderWindowClosedMessage);
  }
}

std::expected<std::optional<std::string>, std::string> browse_game_folder(const net::CommandContext& context) {
  platform::FolderPickRequest request;
  request.title = std::string(kFolderDialogTitle);
  request.start_folder = dialog_start_folder(context.environment, *context.files);
  request.parent_window = std::string(kMainWindowLabel);

  auto sender = std::make_shared<FolderPickSender>();
  FolderPickReceiver receiver = sender->promise.get_future();
  context.pick_folder(std::move(request), [sender = std::move(sender)](std::optional<fs::path> answer) {
    sender->send(std::move(answer));
  });

  std::expected<std::optional<fs::path>, std::string> answer = fail(kFolderWindowClosedMessage);
  try {
    auto job = context.runtime().spawn_blocking([receiver = std::move(receiver)]() mutable {
      return wait_for_folder_pick(std::move(receiver));
    });
    answer = job.get();
  } catch (...) {
    // A blocking job that failed counts like a dialog that went away.
    return fail(kFolderWindowClosedMessage);
  }
  if (!answer) return std::unexpected(std::move(answer.error()));
  // An empty path names no local folder, so it counts as no choice.
  if (!*answer || (*answer)->empty()) return std::optional<std::string>();
  return std::optional<std::string>(platform::path_text(**answer));
}

std::expected<fs::path, std::string> saved_variables_path(const fs::path& root, std::string_view account) {
  if (account.empty() || account == "." || account == ".." ||
      account.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
    return fail(kInvalidAccountMessage);
  }
  return root / "WTF" / "Account" / platform::path_from_text(account) / "SavedVariables" / kCollectorSaveFileName;
}

}  // namespace quorvel::game
