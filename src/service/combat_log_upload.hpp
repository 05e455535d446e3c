#pragma once
// The combat-log upload: one log of the game's Logs folder, split and rewritten with pseudonyms by
// the collection library, each chunk compressed, digested and encrypted into a part as soon as it
// is complete, and the parts posted one after the other, each with its own receipt.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "collection/combat_log.hpp"
#include "net/command_context.hpp"
#include "platform/file.hpp"
#include "service/combat_log_parts.hpp"
#include "service/upload.hpp"

namespace quorvel::service {

inline constexpr std::string_view kNotACombatLog = "That is not a combat log";
inline constexpr std::string_view kCombatLogGameRunning = "The game is running; combat logs go when it closes";
inline constexpr std::string_view kCombatLogUnreadable = "This combat log could not be read";
inline constexpr std::string_view kCombatLogTooLarge = "This combat log is too large to send";
// The largest gzip-then-Base64 text of one part.
inline constexpr std::size_t kMaxCombatLogPartText = 16777216;

inline constexpr UploadDescription kCombatLogUpload{
    .endpoint = "/v1/combat-logs",
    .size_limit = kMaxCombatLogPartText,
    .too_large = kCombatLogTooLarge,
    .failed = "Combat log upload failed",
    .daily_limit = "You have sent the most combat logs allowed for today. Try again tomorrow.",
    .receipt_too_large = "Combat log receipt was interrupted",
    .receipt_interrupted = "Combat log receipt was interrupted",
    .receipt_invalid = "Combat log receipt was interrupted",
    .receipt_mismatch = "Combat log receipt did not match what was sent",
    .receipt = {},
};

// The bounds of one preparation; tests make them small.
struct CombatLogLimits {
  std::size_t chunk_bytes = collection::kMaxCombatLogChunkBytes;
  std::size_t part_text_bytes = kMaxCombatLogPartText;
  std::size_t parts_in_memory_bytes = kCombatLogPartsInMemoryBytes;
};

// What prepare_combat_log makes of a log: its line counts and one part (digest of the plain
// chunk, armoured ciphertext of its gzip-then-Base64 text) per chunk, in order. The chunks
// themselves are dropped as soon as their part is made.
struct CombatLogParts {
  std::uint64_t lines_read = 0;
  std::uint64_t lines_written = 0;
  std::uint64_t lines_failed = 0;
  CombatLogPartStore prepared_parts;
};

// Opens the log (a regular file, never waited on), splits it with pseudonyms of the per-user key
// derived from `upload_key`, and turns every chunk into a part encrypted to `recipient`. Parts past
// the memory bound wait in a temporary file in `spill_folder`. A log with nothing of the player's
// own fights gives no part, and then the recipient is never used. Messages: "This combat log could
// not be read" (also when a read fails, which wins over any failure of a part), the compressor's
// text, "This combat log is too large to send", the encryption's message, kCombatLogNotHeld.
std::expected<CombatLogParts, std::string> prepare_combat_log(platform::Files& files, const std::filesystem::path& log,
                                                              std::string upload_key, std::string recipient,
                                                              const std::filesystem::path& spill_folder,
                                                              const CombatLogLimits& limits = {});

// The command: the compact receipt {"created":…,"lines":…,"name":…,"of":…,"parts":…}, or one
// message. `limits` is for tests.
std::expected<std::string, std::string> upload_combat_log(const net::CommandContext& context,
                                                          std::string name, const CombatLogLimits& limits = {});

}  // namespace quorvel::service
