#include <benchmark/benchmark.h>

#include "collection/saved_table.hpp"
#include "collection/seal.hpp"
#include "support/json_forms.hpp"
#include "v4_save.hpp"

namespace {

using namespace quorvel::collection;

constexpr std::uint64_t kNow = 1800000000;

const std::string& save_text() {
  // As many loot items per row as keep the save within the 4 MiB that the parser accepts.
  static const std::string text = quorvel::bench::largest_v4_save_text();
  return text;
}

const Value& parsed() {
  static Arena arena;
  static const Value value = *parse_saved_table(save_text(), arena);
  return value;
}

void BM_Parse(benchmark::State& state) {
  save_text();  // generated before the timing
  for (auto _ : state) {
    Arena arena;
    auto result = parse_saved_table(save_text(), arena);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["bytes"] = static_cast<double>(save_text().size());
}

void BM_Validate(benchmark::State& state) {
  for (auto _ : state) {
    auto result = validate_saved_table(parsed());
    benchmark::DoNotOptimize(result);
  }
}

void BM_Seal(benchmark::State& state) {
  // Checked in its own scope: rows kept alive across the timing would change how memory is reused.
  if (auto check = seal_v4_rows(parsed(), kNow); !check) {
    state.SkipWithError(check.error().c_str());
    return;
  } else {
    state.counters["rows"] = static_cast<double>(check->rows.size());
  }
  for (auto _ : state) {
    auto result = seal_v4_rows(parsed(), kNow);
    benchmark::DoNotOptimize(result);
  }
}

// The same seal through the Json forms, for callers that still hold a Json save.
void BM_SealJson(benchmark::State& state) {
  static const Json saved = to_json(parsed());
  for (auto _ : state) {
    auto result = seal_v4_rows(saved, kNow);
    benchmark::DoNotOptimize(result);
  }
}

// What the window's thread does with a save: parse, validate, seal (the seal validates again).
void BM_WholeCheck(benchmark::State& state) {
  for (auto _ : state) {
    Arena arena;
    auto table = parse_saved_table(save_text(), arena);
    auto valid = validate_saved_table(*table);
    auto sealed = seal_v4_rows(*table, kNow);
    benchmark::DoNotOptimize(valid);
    benchmark::DoNotOptimize(sealed);
  }
}

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
