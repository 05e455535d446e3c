#pragma once
// The whole check of a save as the program makes it: parse, validate, seal with its reasons (the
// seal validates again, as the command does) and gather the preview keys. Every value is freed
// with its arena before it returns, or given back to `memory` when there is one, as the command does.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "collection/keys.hpp"
#include "collection/saved_table.hpp"
#include "collection/seal.hpp"

namespace quorvel::bench {

// The clock of every check, fixed so that each run sets the same rows aside.
inline constexpr std::uint64_t kCheckNow = 1800000000;

struct CheckCounts {
  std::size_t rows = 0;  // rows sealed
  std::size_t keys = 0;  // keys of all five sets together
};

inline std::expected<CheckCounts, std::string> whole_check(std::string_view text,
                                                           const collection::ParallelFor& parallel_for,
                                                           collection::CheckMemory* memory = nullptr) {
  using namespace collection;
  Arena arena = memory != nullptr ? memory->take_arena() : Arena();
  auto saved = parse_saved_table(text, arena);
  if (!saved) return std::unexpected(saved.error());
  if (auto valid = validate_saved_table(*saved); !valid) return std::unexpected(valid.error());
  auto sealed = seal_v4_rows(*saved, kCheckNow, parallel_for, memory);
  if (!sealed) return std::unexpected(sealed.error());
  const ContributionKeys keys = collect_keys(*sealed, false, 0);
  const CheckCounts counts{sealed->rows.size(), keys.npcs.size() + keys.zones.size() + keys.quests.size() +
                                                    keys.bosses.size() + keys.objects.size()};
  if (memory != nullptr) {
    memory->give_back(std::move(*sealed));
    memory->give_back(std::move(arena));
  }
  return counts;
}

}  // namespace quorvel::bench
