// The whole check of the largest save (4 MiB, 10,000 version-4 rows): parse, validate, seal with its
// reasons, and gather the preview keys, on one thread and on every core, beside Lua 5.4 loading the
// very same text. Warm: the save is generated and checked again and again in this one process; for
// the check as a player meets it, once in a fresh process, see bench/save-check-vs-lua.sh.
// By default 10 repetitions, interleaved at random, compared by their medians:
//   bench_save_check
//   bench_save_check --benchmark_display_aggregates_only=false   (every repetition as well)
#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "collection/saved_table.hpp"
#include "compared_main.hpp"
#include "support/thread_executor.hpp"
#include "v4_save.hpp"
#include "whole_check.hpp"

namespace {

using namespace quorvel::collection;

const std::string& save_text() {
  static const std::string text = [] {
    std::string generated = quorvel::bench::largest_v4_save_text();
    if (const char* out = std::getenv("QUORVEL_BENCH_SAVE_OUT")) std::ofstream(out, std::ios::binary) << generated;
    return generated;
  }();
  return text;
}

std::size_t cores() { return std::max(1u, std::thread::hardware_concurrency()); }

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
  for (auto _ : state) {
    auto counts = quorvel::bench::whole_check(save_text(), parallel_for);
    if (!counts || counts->rows != 10000) {
      state.SkipWithError(counts ? "not every row sealed" : counts.error().c_str());
      return;
    }
  }
  state.counters["threads"] = static_cast<double>(threads == 0 ? cores() : threads);
}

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

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->UseRealTime();
// 1: one thread, the library's own sequential walk; 0: a thread for every core.
BENCHMARK(BM_WholeCheck)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return quorvel::bench::run_compared(argc, argv); }
