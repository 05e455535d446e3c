// The synchronous commands that hold the window up while they run, called through the dispatcher
// on the calling thread as the window's thread calls them: the save check report of the largest
// save, and the cache status of the set of caches one game folder typically gives.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/dispatcher.hpp"
#include "cache_set.hpp"
#include "v4_save.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::app::Json;

class NoApp final : public quorvel::platform::AppHandle {
 public:
  std::optional<fs::path> local_data_dir() const override { return std::nullopt; }
  void pick_folder(quorvel::platform::FolderPickRequest, quorvel::platform::FolderPickCallback) override {}
};

// One synchronous call; the reply arrives before dispatch_command returns.
std::expected<Json, std::string> call(const quorvel::app::CommandContext& context, const std::string& command,
                                      Json payload) {
  std::expected<Json, std::string> reply = std::unexpected(std::string("no reply"));
  quorvel::app::dispatch_command(
      quorvel::app::Call{command, std::move(payload), std::make_shared<NoApp>(),
                         [&](std::expected<Json, std::string> r) { reply = std::move(r); }},
      context);
  return reply;
}

void write_bytes(const fs::path& file, const quorvel::collection::ByteString& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void BM_ParseSavedVariablesLargestSave(benchmark::State& state) {
  quorvel::app::CommandContext context;
  const std::string text = quorvel::bench::largest_v4_save_text();
  const Json payload = {{"text", text}, {"sinceSeq", 5000}};
  auto check = call(context, "parse_saved_variables", payload);
  if (!check) {
    state.SkipWithError(check.error().c_str());
    return;
  }
  if (Json::parse(check->get<std::string>())["rows"] != 10000) {
    state.SkipWithError("the generated save does not give 10,000 rows");
    return;
  }
  for (auto _ : state) {
    auto reply = call(context, "parse_saved_variables", payload);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["save_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseSavedVariablesLargestSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GameCacheStatusRealisticSet(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("quorvel-bench-" + std::to_string(std::random_device{}())) /
                        "_forever_";
  const auto& set = quorvel::bench::realistic_set();
  const fs::path wdb = root / "Cache" / "WDB" / "enUS";
  write_bytes(wdb / "questcache.wdb", set.quest);
  write_bytes(wdb / "creaturecache.wdb", set.creature);
  write_bytes(wdb / "gameobjectcache.wdb", set.gameobject);
  write_bytes(root / "Cache" / "ADB" / "enUS" / "DBCache.bin", quorvel::bench::update_cache(5000000));
  quorvel::app::CommandContext context;
  context.environment.set("QUORVEL_GAME_ROOT", root.string());
  auto check = call(context, "game_cache_status", Json::object());
  if (!check) {
    state.SkipWithError(check.error().c_str());
  } else if (Json::parse(check->get<std::string>())["counts"].size() != 4) {
    state.SkipWithError("not every cache was loaded");
  } else {
    for (auto _ : state) {
      auto reply = call(context, "game_cache_status", Json::object());
      benchmark::DoNotOptimize(reply);
    }
  }
  fs::remove_all(root.parent_path());
}
BENCHMARK(BM_GameCacheStatusRealisticSet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
