// Any text goes through the whole check of a save: parse, validate, seal, keys. A sealed save's
// summary always agrees with its rows, the seal gives the same result when its tasks run in another
// order or with memory kept from the inputs before, and the Json forms agree with the Values;
// nothing crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "collection/keys.hpp"
#include "collection/saved_table.hpp"
#include "collection/seal.hpp"
#include "support/json_forms.hpp"

namespace {

using namespace quorvel::collection;

constexpr std::uint64_t kNow = 1800000000;

void backwards(std::size_t count, const std::function<void(std::size_t)>& task) {
  for (std::size_t i = count; i > 0; --i) task(i - 1);
}

std::string written(const std::expected<SealedRows, std::string>& sealed) {
  if (!sealed) return "error: " + sealed.error();
  std::string out = sealed->summary.dump();
  for (const SealedRowValue& row : sealed->rows) {
    out += to_compact(to_json(row.row));
    for (SetAsideReason reason : row.reasons) out += reason;
  }
  return out + keys_to_json(collect_keys(*sealed, false, 0)).dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Arena arena;
  auto table = parse_saved_table(text, arena);
  if (!table) return 0;
  auto valid = validate_saved_table(*table);
  auto sealed = seal_v4_rows(*table, kNow);
  // The seal validates first, so a save that fails validation never seals (a valid save can
  // still fail on one of its encoded rows).
  if (!valid.has_value() && sealed.has_value()) std::abort();
  const std::string alone = written(sealed);
  if (written(seal_v4_rows(*table, kNow, backwards)) != alone) std::abort();
  // Memory kept from input to input, as the program keeps it from one save check to the next.
  static CheckMemory memory;
  auto kept = seal_v4_rows(*table, kNow, {}, &memory);
  if (written(kept) != alone) std::abort();
  if (kept) memory.give_back(std::move(*kept));
  auto json = seal_v4_rows(to_json(*table), kNow);
  if (json.has_value() != sealed.has_value()) std::abort();
  if (!sealed) return 0;
  if (sealed->summary["rows"].get<std::size_t>() != sealed->rows.size()) std::abort();
  if (json->summary != sealed->summary || json->rows.size() != sealed->rows.size()) std::abort();
  (void)keys_to_json(collect_keys(to_json(*table), kNow, false, 0)).dump();
  return 0;
}
