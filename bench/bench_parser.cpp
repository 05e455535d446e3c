#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "collection/saved_table.hpp"
#include "save_text.hpp"
#include "support/json_forms.hpp"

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

// The parse the save check makes: values in an arena, freed with it inside the timing.
void BM_ParseSavedTable(benchmark::State& state) {
  const std::string& text = save_text();
  for (auto _ : state) {
    quorvel::collection::Arena arena;
    auto result = quorvel::collection::parse_saved_table(text, arena);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseSavedTable)->Unit(benchmark::kMillisecond);

// The same text into a Json value, for callers that keep one, freed inside the timing.
void BM_ParseAndFreeSavedTableJson(benchmark::State& state) {
  const std::string& text = save_text();
  for (auto _ : state) {
    auto result = quorvel::collection::parse_saved_table(text);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseAndFreeSavedTableJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
