#pragma once
// Sealing a collector save: every observation with the set-aside reasons that mark it doubtful.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection/json.hpp"
#include "collection/value.hpp"

namespace quorvel::collection {

// One of the fixed set-aside names ("chain_break", "guid_shape", ...); always a static literal.
using SetAsideReason = std::string_view;

// The seal's summary, a JSON object with the members addon, chain, encode_failures, flags, format,
// hold, install, legacy_rows, rows and set_aside.
using SealSummary = Json;

// Runs task(0) to task(count - 1) and returns once every one has run. The tasks are independent:
// they may run in any order and on any threads. The library starts no thread of its own; a caller
// that has worker threads passes them in through this.
using ParallelFor = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

struct SealedRowValue {
  Value row;
  std::vector<SetAsideReason> reasons;
};

// What one row offers to the preview's key sets (see collect_keys), read from it while the seal had
// it at hand: walking ten thousand rows again later costs more than the reading itself.
struct RowKeys {
  std::optional<std::uint64_t> seq;  // an unsigned `seq`
  std::optional<std::uint64_t> npc;
  std::string_view zone;              // empty for none
  std::string quest;                  // "{quest}:{giver}:{start|end}", empty for none
  std::vector<std::uint64_t> bosses;
  std::optional<std::uint64_t> object;
};

// The rows of a sealed save as Values. Legacy rows are views into the saved table, which must
// outlive them; decoded rows live in the arenas held here. `keys` has one entry per row.
struct SealedRows {
  std::vector<SealedRowValue> rows;
  SealSummary summary;
  std::vector<RowKeys> keys;
  std::vector<Arena> arenas;
};

// The memory of one save check kept for the next: its arenas and its row storage. A check that takes
// them from here and gives them back afterwards fills memory it already has, so a second check of
// the same save (or a smaller one) takes no new memory from the system. One check at a time uses it.
class CheckMemory {
 public:
  CheckMemory();
  ~CheckMemory();
  CheckMemory(CheckMemory&&) noexcept;
  CheckMemory& operator=(CheckMemory&&) noexcept;

  // A kept arena, reset, or a new one.
  Arena take_arena();
  // Keeps `arena` for a later check; whatever lives in it must not be used again.
  void give_back(Arena&& arena);
  // Keeps the arenas and the row lists of `sealed`; its rows must not be used again.
  void give_back(SealedRows&& sealed);

  // The seal's own lists, kept with their room; only the seal looks inside.
  struct Rows;
  Rows& rows() noexcept { return *rows_; }

 private:
  // Taken from the back: arenas given back last are handed out first.
  std::vector<Arena> arenas_;
  std::unique_ptr<Rows> rows_;
};

// A check's memory kept from one check to the next by whoever runs checks again and again. One check
// at a time takes it; a check that finds it in use takes memory of its own rather than wait.
struct KeptCheckMemory {
  std::mutex in_use;
  CheckMemory memory;
};

// The keys a row offers (after its section checks, so without a removed target).
RowKeys row_keys(const Value& row);

// Validates the save, decodes and chain-tests its version-4 rows, and attaches set-aside reasons.
// `now` is the caller's clock in UNIX seconds. A failure is one message ("Row {}: {}" for a row).
// With `parallel_for` the rows are decoded, checked and given their section reasons in parallel;
// the chain, the counting of second tries and the reasons that compare a row with the one before
// are then walked in row order, so the result is the same whatever runs the tasks. With `memory` the
// rows' arenas are taken from it.
std::expected<SealedRows, std::string> seal_v4_rows(const Value& saved, std::uint64_t now,
                                                    const ParallelFor& parallel_for = {},
                                                    CheckMemory* memory = nullptr);

// True for 0 rows; otherwise when the last stored hash and `chain_head` are equal strings.
bool chain_head_matches(std::size_t rows, const Value& hashes, const Value& chain_head);

// 32-bit djb2 of `previous`, '|' and `encoded_row`, as 8 lowercase hex digits.
std::string chain_hash(std::string_view previous, std::string_view encoded_row);

// Unit identifiers: parts split at every '-', empty parts kept.
// Creature/Vehicle/GameObject with 7 parts and a numeric sixth part.
bool is_npc_guid(std::string_view guid);
// Item with 4 parts, each after the first one or more hex digits.
bool is_item_guid(std::string_view guid);

bool vendor_item_out_of_range(const Value& item);
bool ui_coords_out_of_range(const Value& value);
bool reach_coords_out_of_range(const Value& value);

// Appends guid_shape / capture_range for the event sections of `row`.
void event_set_aside_reason(const Value& row, std::vector<SetAsideReason>& reasons);

// Appends the section reasons of one row in their fixed order; removes a player or pet target
// from a chained (non-legacy) row.
void attach_section_reasons(Value& row, bool legacy, std::vector<SetAsideReason>& reasons);

}  // namespace quorvel::collection
