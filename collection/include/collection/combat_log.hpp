#pragma once
// The combat-log splitter and line rewriter: keeps only the lines of the recording player's own
// fights, replaces every unit GUID with the caller's pseudonym and the names after player, pet and
// item GUIDs with fixed words, and cuts what is kept into chunks that each begin with the log's
// header line. Also the gzip-then-Base64 packing of one chunk.
//
// The splitter streams: it pulls the log through the caller's reader one block at a time and
// hands every chunk to the caller's sink as soon as the chunk is complete, so a log is never held
// whole, whatever its size. Pure: no file system, clock or globals.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "collection/bytes.hpp"

namespace quorvel::collection {

// A chunk is cut before it would pass this many bytes (unless one line alone is longer).
inline constexpr std::size_t kMaxCombatLogChunkBytes = 33554432;
// A line whose bytes before its line feed pass this is counted as failed and skipped unread.
inline constexpr std::size_t kMaxCombatLogLineBytes = 1048576;
// The reader is asked for at most this many bytes at a time.
inline constexpr std::size_t kCombatLogReadBlockBytes = 8192;

// The text of one GUID field in, its pseudonym out (inserted into the line as it stands).
using PseudonymFn = std::function<std::string(std::string_view guid)>;

// Reads the next bytes of an open log into `buffer`: how many were read (0 only at the end of the
// file), or the read error's message.
using CombatLogReader = std::function<std::expected<std::size_t, std::string>(std::span<char> buffer)>;

// Takes one finished chunk (valid only during the call): nothing, or a message that fails the log.
using CombatLogSink = std::function<std::expected<void, std::string>(std::string_view chunk)>;

// Looks GUIDs up by view. Deliberately not noexcept: libstdc++ then keeps each entry's hash
// beside it instead of hashing the entries a lookup walks past again.
struct TransparentStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The GUIDs of units that the player's own units fought, exact field texts, for one log.
using FoughtUnits = std::unordered_set<std::string, TransparentStringHash, std::equal_to<>>;

struct RewriteOutcome {
  enum class Kind {
    kKept,     // `text` is the event text to write
    kFailed,   // refused; counted as failed
    kDropped,  // no fight of the player's; left out and not counted
  };
  Kind kind = Kind::kDropped;
  std::string text;
};

struct CombatLogChunks {
  // How many chunks the sink was given that count: 0 when the log holds nothing of the player's
  // own fights. Chunks go to the sink as they fill up, before that is known, so with a count of 0
  // the caller throws away whatever it made of chunks it was given.
  std::size_t chunks = 0;
  std::uint64_t lines_read = 0;     // every line, empty ones, the header and those before it too
  std::uint64_t lines_written = 0;  // lines written after the header line
  std::uint64_t lines_failed = 0;   // no timestamp, refused, kept before the header, or too long
};

// Splits the log that `read` yields, to its end. The first error wins in file order, except that a
// read error anywhere wins over a sink error, and a sink error counts only when the log turns out
// worth sending (the sink is not called again after an error). `chunk_limit` is the cut size.
std::expected<CombatLogChunks, std::string> split_combat_log(const CombatLogReader& read,
                                                            const PseudonymFn& pseudonym,
                                                            const CombatLogSink& sink,
                                                            std::size_t chunk_limit = kMaxCombatLogChunkBytes);

// One event text (the line after its timestamp) against the log's fought units, which it may add
// to; `pseudonym` is called once for every GUID field of a line that is rewritten, in field order.
RewriteOutcome rewrite_combat_log_line(std::string_view event_text, FoughtUnits& fought,
                                       const PseudonymFn& pseudonym);

// The event text after the line's timestamp and the two spaces that follow it, or nothing when
// the line does not begin with a valid timestamp ("4/12 21:15:03.123  ...").
std::optional<std::string_view> strip_log_timestamp(std::string_view line);

// The comma-separated fields, a comma between double quotes belonging to its field; never empty.
std::vector<std::string_view> split_log_fields(std::string_view event_text);

// "Player", "Creature", "Pet", "GameObject", "Vehicle", "Item" or "Vignette" when the field begins
// with that name and '-'.
std::optional<std::string_view> guid_kind(std::string_view field);

// "0x" and up to 32 bits of hexadecimal digits (an optional '+', any number of leading zeros).
std::optional<std::uint32_t> parse_unit_flags(std::string_view field);

// One gzip member of the bytes (DEFLATE level 6, no name, time 0, OS unknown), as padded Base64.
std::expected<std::string, std::string> gzip_base64(ByteView bytes);

}  // namespace quorvel::collection
