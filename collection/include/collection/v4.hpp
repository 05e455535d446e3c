#pragma once
// Version-4 saves keep their observations as a chain of encoded rows: each row is one observation
// written as JSON, compressed with DEFLATE and encoded as Base64, with an 8-digit chain hash stored
// beside it. This header holds the checks of that container and the decoding of one row.
//
// Everything here is a pure function of its arguments: no I/O, no clock, no shared state.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "collection/inflate.hpp"
#include "collection/saved_table.hpp"

namespace quorvel::collection {

// The cap every row is first decoded with, and the larger cap of a second try.
inline constexpr std::size_t kRowCap = 16384;
inline constexpr std::size_t kLargeRowCap = 262144;

// The deepest nesting of lists and objects a decoded row may have, counting the row's own object as
// level 1. The deepest the observation rules describe is level 6 (row, tally, kills, a kill, xp, a
// line), and an observation in `snaps` nests at most 31 levels; a row nesting deeper than this is
// refused as not JSON, so every later walk of a decoded row (reading, copying, writing, normalising,
// validating) stays bounded however the row was written.
inline constexpr std::size_t kMaxRowDepth = 64;

// The longest `install` id and `addon` version a version-4 save may carry.
inline constexpr std::size_t kMaxInstallIdBytes = 64;
inline constexpr std::size_t kMaxAddonVersionBytes = 32;

// Checks the version-4 members of a save for shape and size, in this order: `install`,
// `chainBase`, `chainHead`, `rows`, `hashes`, the row count, the two lengths, every row, every hash,
// `seq`, `encodeFailures`, `addon`. Reads nothing else and copies nothing. The content of a row is
// not examined here.
Validation check_v4_container(const Value& saved);

// True exactly for a string of 8 bytes, each 0-9 or a-f (upper case is refused).
bool is_lower_hex8(const Value& value);

// The stream format of `inflate_row_bounded`.
using RowFormat = InflateFormat;

// Why `inflate_row_bounded` gave no bytes.
enum class InflateFailure {
  over_cap,            // more than `cap` bytes would come out; the rest was never inflated
  does_not_decompress  // the decompressor reported an error first
};

// Decompresses `bytes` from their start, producing at most cap + 1 bytes: more than `cap` is
// `over_cap`, also when the stream breaks right after them. Input that follows the end of the
// compressed stream is ignored.
std::expected<std::string, InflateFailure> inflate_row_bounded(std::span<const std::uint8_t> bytes,
                                                               std::size_t cap, RowFormat format);

// The outcome of decoding one encoded row: exactly one of three. The object is a Value that lives
// in the decoder's arena.
struct DecodedRow {
  enum class Kind {
    observation,  // `observation` holds the decoded object (empty sections normalised, not validated)
    over_cap,     // the compressed or the inflated bytes exceed the cap; no message
    message       // `message` holds the failure text
  };

  Kind kind = Kind::message;
  Value observation;         // set only for Kind::observation
  std::string_view message;  // set only for Kind::message; one of the fixed texts below

  bool is_observation() const noexcept { return kind == Kind::observation; }
  bool is_over_cap() const noexcept { return kind == Kind::over_cap; }
  bool is_message() const noexcept { return kind == Kind::message; }
};

// Decodes encoded rows one after another, keeping its decompressor and buffers between them. The
// decoded values go to the arena given at construction: strings are views into the row's inflated
// text, which is kept there as well.
//
// `decode` takes one row with the byte cap `cap`:
//   1. strict standard Base64, padded, no other characters, spare bits zero, else "Row is not Base64";
//   2. more than `cap` decoded bytes: over the cap, nothing inflated;
//   3. raw DEFLATE, bounded by `cap`, over the cap as such;
//   4. if that does not decompress, zlib with the same cap, else "Row does not decompress";
//   5. one JSON text (UTF-8, no byte-order mark, only whitespace after it, nesting at most
//      kMaxRowDepth levels) whose numbers keep the three representations of the value model
//      (`-0` becomes the float -0.0), else "Row is not JSON"; a key repeated in one object keeps
//      its last value;
//   6. an object, else "Row is not an object";
//   7. `normalize_empty_sections` on it.
class RowDecoder {
 public:
  explicit RowDecoder(Arena& arena);
  ~RowDecoder();
  RowDecoder(const RowDecoder&) = delete;
  RowDecoder& operator=(const RowDecoder&) = delete;

  DecodedRow decode(std::string_view row, std::size_t cap);

 private:
  struct Buffers;
  Arena& arena_;
  std::unique_ptr<Buffers> buffers_;
};

// Replaces an empty list held under a section key (player, target, zone, pos, loot, corpse, vendor,
// quest, me, interact, gossip, trainer, taxi, speech, money, fish, band, tally, feedback, skill,
// filters, sim, simgear, simtip, spellbook) with an empty object, descending only into objects held
// under those keys, at any depth up to kMaxRowDepth levels (every decoded row fits within that).
// Other members, and lists, are left alone.
void normalize_empty_sections(Value& value);

// "Row {index + 1}: {message}": the row number is counted from 1.
std::string row_error_message(std::size_t row_index, std::string_view message);

}  // namespace quorvel::collection
