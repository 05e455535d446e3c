// Any text goes through the whole check of a save: parse, validate, seal. A sealed save's summary
// always agrees with its rows,; nothing crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "collection/keys.hpp"
#include "collection/lib.hpp"
#include "collection/seal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = quorvel::collection::parse_saved_table(text);
  if (!table) return 0;
  auto valid = quorvel::collection::validate_saved_table(*table);
  auto sealed = quorvel::collection::seal_v4_rows(*table, 1800000000);
  // The seal validates first, so a save that fails validation never seals (a valid save can
  // still fail on one of its encoded rows).
  if (!valid.has_value() && sealed.has_value()) std::abort();
  if (!sealed) return 0;
  if (sealed->summary["rows"].get<std::size_t>() != sealed->rows.size()) std::abort();
  (void)sealed->summary.dump();
  auto keys = quorvel::collection::collect_keys(*table, 1800000000, false, 0);
  (void)quorvel::collection::keys_to_json(keys).dump();
  return 0;
}
