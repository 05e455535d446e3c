#include "service/combat_log_upload.hpp"

#include <utility>

#include "collection/json.hpp"
#include "game/combat_log_files.hpp"
#include "game/game_folder.hpp"
#include "game/game_running.hpp"
#include "net/app_data.hpp"
#include "net/digest.hpp"
#include "service/age.hpp"
#include "service/pseudonym.hpp"

namespace quorvel::service {

namespace {

namespace fs = std::filesystem;
using collection::Json;

std::unexpected<std::string> failure(std::string_view message) { return std::unexpected(std::string(message)); }

}  // namespace

std::expected<CombatLogParts, std::string> prepare_combat_log(platform::Files& files, const fs::path& log,
                                                              std::string upload_key, std::string recipient,
                                                              const fs::path& spill_folder,
                                                              const CombatLogLimits& limits) {
  GuidPseudonyms pseudonyms(combat_log_user_key(upload_key));
  auto file = files.open_regular(log, platform::Links::kFollow);
  if (!file) return failure(kCombatLogUnreadable);

  const collection::PseudonymFn pseudonym = [&](std::string_view guid) { return pseudonyms(guid); };
  // The splitter ends at the first read error and gives its text, whatever a part did before.
  const collection::CombatLogReader read =
      [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
    auto got = (*file)->read(buffer);
    if (!got) return failure(kCombatLogUnreadable);
    return *got;
  };
  CombatLogParts parts{.prepared_parts = CombatLogPartStore(files, spill_folder, limits.parts_in_memory_bytes)};
  // Each chunk becomes its part as soon as it is complete and is dropped by the splitter after
  // this returns, so only the current chunk and the parts are ever held. A failure here stops the
  // parts; the splitter decides whether it counts (only when the log turns out worth sending).
  const collection::CombatLogSink sink = [&](std::string_view chunk) -> std::expected<void, std::string> {
    auto text = collection::gzip_base64(collection::as_bytes(chunk));
    if (!text) return std::unexpected(std::move(text.error()));
    if (text->size() > limits.part_text_bytes) return failure(kCombatLogTooLarge);
    std::string digest = net::sha256_hex(chunk);
    auto body = encrypt_to_recipient(*text, recipient);
    if (!body) return std::unexpected(std::move(body.error()));
    return parts.prepared_parts.add(std::move(digest), std::move(*body));
  };

  auto split = collection::split_combat_log(read, pseudonym, sink, limits.chunk_bytes);
  if (!split) return std::unexpected(std::move(split.error()));
  parts.lines_read = split->lines_read;
  parts.lines_written = split->lines_written;
  parts.lines_failed = split->lines_failed;
  // Parts of chunks that the splitter handed over before it knew the log holds nothing to send.
  if (split->chunks == 0) parts.prepared_parts.clear();
  return parts;
}

std::expected<std::string, std::string> upload_combat_log(const net::CommandContext& context,
                                                          std::string name, const CombatLogLimits& limits) {
  // The line counts of the preparation, which the summary gives once every part is sent.
  std::uint64_t lines_read = 0;
  std::uint64_t lines_written = 0;
  const UploadRow row{
      .description = kCombatLogUpload,
      .check_first = [&name]() -> std::expected<void, std::string> {
        if (!game::is_combat_log_name(name)) return failure(kNotACombatLog);
        return {};
      },
      .prepare = [&](const std::string& upload_key, std::string recipient) -> std::expected<SealJob, std::string> {
        if (game::is_game_running(context.running_images)) return failure(kCombatLogGameRunning);
        auto root = game::resolve_game_root(context.environment, *context.files);
        if (!root) return std::unexpected(std::move(root.error()));
        // Parts beyond the memory bound wait beside the sign-in, in the user's private folder.
        auto key_path = net::upload_key_path(context);
        if (!key_path) return std::unexpected(std::move(key_path.error()));
        // The whole preparation is the job: a log can be gigabytes, split and encrypted part by part.
        return [&, files = context.files, log = game::combat_log_path(*root, name), key = upload_key,
                recipient = std::move(recipient), folder = key_path->parent_path()]() mutable
                   -> std::expected<std::unique_ptr<SealedParts>, std::string> {
          auto prepared = prepare_combat_log(*files, log, std::move(key), std::move(recipient), folder, limits);
          if (!prepared) return std::unexpected(std::move(prepared.error()));
          lines_read = prepared->lines_read;
          lines_written = prepared->lines_written;
          return std::make_unique<CombatLogPartStore>(std::move(prepared->prepared_parts));
        };
      },
      .api_base_after_seal = true,
      .reply = [&](std::vector<Json> receipts) -> std::expected<std::string, std::string> {
        std::uint64_t created = 0;
        for (const Json& receipt : receipts) {
          const Json& fresh = collection::member_or_null(receipt, "created");
          if (fresh.is_boolean() && fresh.get<bool>()) ++created;
        }
        Json summary = Json::object();
        summary["created"] = created;
        summary["lines"] = lines_written;
        summary["name"] = std::move(name);
        summary["of"] = lines_read;
        summary["parts"] = static_cast<std::uint64_t>(receipts.size());
        return collection::to_compact(summary);
      },
  };
  return run_upload(context, row);
}

}  // namespace quorvel::service
