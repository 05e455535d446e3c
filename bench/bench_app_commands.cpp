// The synchronous commands that hold the window up while they run, called through the dispatcher
// on the calling thread as the window's thread calls them: the save check report of the largest
// save, and the cache status of the set of caches one game folder typically gives, unchanged since
// the last status and all changed. Beside them, the cache upload's local work on the same set.
// The save check report also goes through the headless host over loopback HTTP, beside the same
// call in this process (target: at most 1.3x).
// By default 10 repetitions of each, interleaved at random; compare the medians; for the two save
// check calls alone: bench_app_commands --benchmark_filter=ParseSavedVariables
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "service/cache_upload.hpp"
#include "cache_set.hpp"
#include "compared_main.hpp"
#include "first_line.hpp"
#include "v4_save.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::app::Json;
using quorvel::bench::start_and_read_first_line;
using quorvel::bench::StartedProgram;

// One synchronous call; the reply arrives before dispatch_command returns.
std::expected<Json, std::string> call(const quorvel::net::CommandContext& context, const std::string& command,
                                      Json payload) {
  std::expected<Json, std::string> reply = std::unexpected(std::string("no reply"));
  quorvel::app::dispatch_command(
      quorvel::app::Call{command, std::move(payload),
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
  quorvel::net::CommandContext context;
  // Generated once: every repetition calls this function again.
  static const std::string text = quorvel::bench::largest_v4_save_text();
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

// The headless host (quorvel-page-host) in a process of its own, stopped at the end of the run.
class PageHost {
 public:
  PageHost() {
    const StartedProgram started = start_and_read_first_line(QUORVEL_PAGE_HOST);
    pid_ = started.pid;
    const std::string said = "listening on http://127.0.0.1:";
    if (started.first_line.rfind(said, 0) == 0) port_ = std::atoi(started.first_line.c_str() + said.size());
  }
  ~PageHost() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The same call through the headless host, as the browser tests make it: the payload's JSON text
// posted over loopback HTTP, read by the host, handed to the same shell core, answered with the
// envelope. Its peer is the call above, in the same run.
void BM_ParseSavedVariablesThroughTheHost(benchmark::State& state) {
  static PageHost host;
  if (host.port() == 0) {
    state.SkipWithError("the host did not start");
    return;
  }
  static const std::string text = quorvel::bench::largest_v4_save_text();
  const std::string body = Json{{"text", text}, {"sinceSeq", 5000}}.dump();
  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(std::chrono::seconds(60));
  auto check = client.Post("/ipc/parse_saved_variables", body, "application/json");
  if (!check || check->status != 200 ||
      Json::parse(Json::parse(check->body)["ok"].get<std::string>())["rows"] != 10000) {
    state.SkipWithError("the host did not check the generated save");
    return;
  }
  for (auto _ : state) {
    auto reply = client.Post("/ipc/parse_saved_variables", body, "application/json");
    if (!reply || reply->status != 200) {
      state.SkipWithError("the host gave no reply");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ParseSavedVariablesThroughTheHost)->Unit(benchmark::kMillisecond)->UseRealTime();

// The realistic set written into a fresh game folder laid out like the game's, removed at the end.
// At the limits, the creature cache is as large as a record cache may be (32 MiB) and the update
// cache 64 MiB.
struct RealisticGameFolder {
  explicit RealisticGameFolder(bool at_limits = false) {
    const auto& set = quorvel::bench::realistic_set();
    const fs::path wdb = root / "Cache" / "WDB" / "enUS";
    files = {wdb / "questcache.wdb", wdb / "creaturecache.wdb", wdb / "gameobjectcache.wdb",
             root / "Cache" / "ADB" / "enUS" / "DBCache.bin"};
    write_bytes(files[0], set.quest);
    write_bytes(files[1], at_limits ? quorvel::bench::creature_cache(quorvel::collection::kMaxRecordCacheBytes)
                                    : set.creature);
    write_bytes(files[2], set.gameobject);
    write_bytes(files[3], quorvel::bench::update_cache(at_limits ? 64 << 20 : 5000000));
  }
  ~RealisticGameFolder() { fs::remove_all(root.parent_path()); }
  RealisticGameFolder(const RealisticGameFolder&) = delete;
  RealisticGameFolder& operator=(const RealisticGameFolder&) = delete;

  fs::path root =
      fs::temp_directory_path() / ("quorvel-bench-" + std::to_string(std::random_device{}())) / "_forever_";
  std::vector<fs::path> files;
};

// The cache status on the realistic set in a fresh game folder. With `touch`, every cache file gets
// a new modification time before each call, so that every call works the status out afresh;
// without it every call after the first is served from memory.
void game_cache_status_on_realistic_set(benchmark::State& state, bool touch, bool at_limits = false) {
  const RealisticGameFolder folder(at_limits);
  const std::vector<fs::path>& files = folder.files;
  quorvel::net::CommandContext context;
  context.environment.set("QUORVEL_GAME_ROOT", folder.root.string());
  auto check = call(context, "game_cache_status", Json::object());
  if (!check) {
    state.SkipWithError(check.error().c_str());
  } else if (Json::parse(check->get<std::string>())["counts"].size() != 4) {
    state.SkipWithError("not every cache was loaded");
  } else {
    auto written = fs::last_write_time(files[0]);
    for (auto _ : state) {
      if (touch) {
        state.PauseTiming();
        written += std::chrono::seconds(1);
        for (const fs::path& file : files) fs::last_write_time(file, written);
        state.ResumeTiming();
      }
      auto reply = call(context, "game_cache_status", Json::object());
      benchmark::DoNotOptimize(reply);
      if (!reply || *reply != *check) state.SkipWithError("the status changed");
    }
  }
}

// Nothing changed since the last status (the window asks at every save check).
void BM_GameCacheStatusRealisticSet(benchmark::State& state) { game_cache_status_on_realistic_set(state, false); }
BENCHMARK(BM_GameCacheStatusRealisticSet)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every cache file changed since the last status.
void BM_GameCacheStatusRealisticSetAllChanged(benchmark::State& state) {
  game_cache_status_on_realistic_set(state, true);
}
BENCHMARK(BM_GameCacheStatusRealisticSetAllChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the creature and update caches at their limits.
void BM_GameCacheStatusAtTheLimitsAllChanged(benchmark::State& state) {
  game_cache_status_on_realistic_set(state, true, true);
}
BENCHMARK(BM_GameCacheStatusAtTheLimitsAllChanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cache upload's work on this computer for the same folder: load the caches, build the bundle,
// read it back and encrypt it, as the command does before it sends. Its peer is the status above
// with every file changed, from the same run.
void BM_UploadGameCacheLocalWorkRealisticSet(benchmark::State& state) {
  const RealisticGameFolder folder;
  quorvel::net::CommandContext context;
  context.environment.set("QUORVEL_GAME_ROOT", folder.root.string());
  auto status = call(context, "game_cache_status", Json::object());
  auto check = quorvel::service::prepare_cache_bundle(context);
  if (!status || !check) {
    state.SkipWithError(!status ? status.error().c_str() : check.error().c_str());
    return;
  }
  if (Json::parse(status->get<std::string>())["sha256"] != check->digest) {
    state.SkipWithError("the upload would not send the bundle the status fingerprints");
    return;
  }
  const std::string recipient = quorvel::service::upload_recipient(context.environment);
  std::size_t armoured = 0;
  for (auto _ : state) {
    auto bundle = quorvel::service::prepare_cache_bundle(context);
    if (!bundle) {
      state.SkipWithError(bundle.error().c_str());
      break;
    }
    auto ciphertext = quorvel::service::run_encryption_task(
        context, [&] { return quorvel::service::encrypt_cache_bundle(std::move(bundle->text), recipient); });
    if (!ciphertext) {
      state.SkipWithError(ciphertext.error().c_str());
      break;
    }
    armoured = ciphertext->size();
    benchmark::DoNotOptimize(ciphertext);
  }
  state.counters["bundle_bytes"] = static_cast<double>(check->text.size());
  state.counters["armoured_bytes"] = static_cast<double>(armoured);
}
BENCHMARK(BM_UploadGameCacheLocalWorkRealisticSet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return quorvel::bench::run_compared(argc, argv); }
