#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "collection/lib.hpp"
#include "save_text.hpp"

namespace {

const std::string& save_text() {
  static const std::string text = [] {
    std::string generated = quorvel::bench::generated_save_text();
    // The comparison script loads the very same text into Lua.
    if (const char* out = std::getenv("QUORVEL_BENCH_SAVE_OUT")) {
      std::ofstream(out, std::ios::binary) << generated;
    }
    return generated;
  }();
  return text;
}

void BM_ParseSavedTable(benchmark::State& state) {
  const std::string& text = save_text();
  auto check = quorvel::collection::parse_saved_table(text);
  if (!check) {
    state.SkipWithError(check.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto result = quorvel::collection::parse_saved_table(text);
    benchmark::DoNotOptimize(result);
    // Freeing the value is the caller's business (and Lua's load frees nothing either).
    state.PauseTiming();
    result = std::unexpected(std::string());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseSavedTable)->Unit(benchmark::kMillisecond);

void BM_ParseAndFreeSavedTable(benchmark::State& state) {
  const std::string& text = save_text();
  for (auto _ : state) {
    auto result = quorvel::collection::parse_saved_table(text);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseAndFreeSavedTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
