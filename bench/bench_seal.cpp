#include <benchmark/benchmark.h>

#include "collection/lib.hpp"
#include "collection/seal.hpp"
#include "v4_save.hpp"

namespace {

constexpr std::uint64_t kNow = 1800000000;

const std::string& save_text() {
  // As many loot items per row as keep the save within the 4 MiB that the parser accepts.
  static const std::string text = quorvel::bench::largest_v4_save_text();
  return text;
}

const quorvel::collection::Json& parsed() {
  static const quorvel::collection::Json value = *quorvel::collection::parse_saved_table(save_text());
  return value;
}

void BM_Parse(benchmark::State& state) {
  if (auto check = quorvel::collection::parse_saved_table(save_text()); !check) {
    state.SkipWithError(check.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto result = quorvel::collection::parse_saved_table(save_text());
    benchmark::DoNotOptimize(result);
  }
  state.counters["bytes"] = static_cast<double>(save_text().size());
}

void BM_Validate(benchmark::State& state) {
  for (auto _ : state) {
    auto result = quorvel::collection::validate_saved_table(parsed());
    benchmark::DoNotOptimize(result);
  }
}

void BM_Seal(benchmark::State& state) {
  auto check = quorvel::collection::seal_v4_rows(parsed(), kNow);
  if (!check) {
    state.SkipWithError(check.error().c_str());
    return;
  }
  state.counters["rows"] = static_cast<double>(check->rows.size());
  for (auto _ : state) {
    auto result = quorvel::collection::seal_v4_rows(parsed(), kNow);
    benchmark::DoNotOptimize(result);
  }
}

// What the window's thread does with a save: parse, validate, seal (the seal validates again).
void BM_WholeCheck(benchmark::State& state) {
  for (auto _ : state) {
    auto table = quorvel::collection::parse_saved_table(save_text());
    auto valid = quorvel::collection::validate_saved_table(*table);
    auto sealed = quorvel::collection::seal_v4_rows(*table, kNow);
    benchmark::DoNotOptimize(valid);
    benchmark::DoNotOptimize(sealed);
  }
}

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
