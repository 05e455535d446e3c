// The whole check of the largest save (4 MiB, 10,000 version-4 rows): parse, validate, seal with its
// reasons, and gather the preview keys, on one thread and on every core, beside Lua 5.4 loading the
// very same text. Compare the best repetitions of one run:
//   bench_save_check --benchmark_repetitions=10 --benchmark_report_aggregates_only=false
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#ifdef QUORVEL_BENCH_LUA
#include <lua.hpp>
#endif

#include "collection/keys.hpp"
#include "collection/lib.hpp"
#include "collection/seal.hpp"
#include "support/thread_executor.hpp"
#include "v4_save.hpp"

namespace {

using namespace quorvel::collection;

constexpr std::uint64_t kNow = 1800000000;

const std::string& save_text() {
  static const std::string text = [] {
    std::string generated = quorvel::bench::largest_v4_save_text();
    if (const char* out = std::getenv("QUORVEL_BENCH_SAVE_OUT")) std::ofstream(out, std::ios::binary) << generated;
    return generated;
  }();
  return text;
}

std::size_t cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Parse, validate, seal (which validates again, as the command does), keys. Every value is freed
// with its arena at the end of the iteration, inside the timing.
bool whole_check(const ParallelFor& parallel_for, std::string* error) {
  Arena arena;
  auto saved = parse_saved_table(save_text(), arena);
  if (!saved) return *error = saved.error(), false;
  if (auto valid = validate_saved_table(*saved); !valid) return *error = valid.error(), false;
  auto sealed = seal_v4_rows(*saved, kNow, parallel_for);
  if (!sealed) return *error = sealed.error(), false;
  const ContributionKeys keys = collect_keys(*sealed, false, 0);
  benchmark::DoNotOptimize(keys);
  if (sealed->rows.size() != 10000) return *error = "not every row sealed", false;
  return true;
}

void BM_Parse(benchmark::State& state) {
  save_text();  // generated before the timing
  for (auto _ : state) {
    Arena arena;
    auto saved = parse_saved_table(save_text(), arena);
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(saved);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(save_text().size()));
}

void BM_WholeCheck(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  save_text();  // generated before the timing
  quorvel::test_support::ThreadExecutor executor(threads == 0 ? cores() : threads);
  const ParallelFor parallel_for = threads == 1 ? ParallelFor() : executor.parallel_for();
  std::string error;
  for (auto _ : state) {
    if (!whole_check(parallel_for, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["threads"] = static_cast<double>(threads == 0 ? cores() : threads);
}

#ifdef QUORVEL_BENCH_LUA
// What `load(text, "save", "t", env)()` costs in Lua 5.4: compiling the chunk and running it into a
// fresh environment table. The collector that frees earlier iterations runs as Lua lets it.
void BM_LuaLoad(benchmark::State& state) {
  const std::string& text = save_text();
  lua_State* lua = luaL_newstate();
  for (auto _ : state) {
    if (luaL_loadbufferx(lua, text.data(), text.size(), "save", "t") != LUA_OK) {
      state.SkipWithError(lua_tostring(lua, -1));
      break;
    }
    lua_newtable(lua);
    lua_setupvalue(lua, -2, 1);
    if (lua_pcall(lua, 0, 0, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(lua, -1));
      break;
    }
  }
  lua_close(lua);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LuaLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->UseRealTime();
// 1: one thread, the library's own sequential walk; 0: a thread for every core.
BENCHMARK(BM_WholeCheck)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
