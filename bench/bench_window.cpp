// The real window under X11 (run it on a desktop, e.g. tests/gui/with-desktop.sh):
//   BM_InvokeRoundTrips  1,000 sequential invoke round trips page -> dispatcher -> page
//                        (target: under 200 ms in all), for a synchronous and an asynchronous command;
//   BM_LaunchToFirstScript  from starting a fresh process to the page's module having run, against
//                        a bare WebKitGTK window (bench/bare_webkit.c) started in turns in the same
//                        run (target: at most 1.1x); each iteration is a new process of each.
//   BM_WindowStall/<command>/<inputs>  the window's worst stall while one synchronous command
//                        runs through the page's bridge, on realistic inputs and on inputs at the
//                        limits (the largest save, the caches at their limits, 4 MiB to encrypt):
//                        a timer on the window's thread every 4 ms keeps the worst lateness of its
//                        ticks, which is the iteration's time (targets: at most 16 ms realistic,
//                        50 ms at the limits); command_ms is the call as the page sees it.
// By default the round trips, their floor and the stalls run 10 repetitions each, interleaved at
// random, and show their medians; the launch, which takes its turns within itself and reports its
// own medians, runs once:
//   tests/gui/with-desktop.sh build/bench/bench_window
// The program's folders (app data, the page's storage) go to a temporary home for the run.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "cache_set.hpp"
#include "collection/json.hpp"
#include "compared_main.hpp"
#include "first_line.hpp"
#include "game/game_commands.hpp"
#include "service/upload.hpp"
#include "shell/app_updater.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "v4_save.hpp"

namespace {

using namespace quorvel;

app::CommandResult echo(const app::CommandInput& input) { return app::reply_value(input.args.text(0)); }

// Points the game folder commands at another game folder. It runs on the command thread like every
// synchronous command, so it never changes the folder under a command of the page's own; the
// context is the benchmark's, made without const.
app::CommandResult use_game_root(const app::CommandInput& input) {
  const_cast<net::CommandContext&>(input.context).environment.set("QUORVEL_GAME_ROOT", input.args.text(0));
  return app::reply_value(nullptr);
}

std::span<const app::CommandRow> bench_commands() {
  static const std::vector<app::CommandRow> table = [] {
    std::vector<app::CommandRow> rows(app::command_table().begin(), app::command_table().end());
    rows.push_back({"echo_sync", {{"value", app::ArgType::String}}, app::Runs::SyncInline, echo});
    rows.push_back({"echo_async", {{"value", app::ArgType::String}}, app::Runs::Async, echo});
    rows.push_back({"use_game_root_for_bench", {{"path", app::ArgType::String}}, app::Runs::SyncInline,
                    use_game_root});
    return rows;
  }();
  return table;
}

void spin_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
}

std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* r = static_cast<Result*>(data);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
        if (value != nullptr) {
          gchar* text = jsc_value_to_string(value);
          r->text = text != nullptr ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        r->done = true;
      },
      &result);
  spin_until([&] { return result.done; });
  return result.text;
}

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Starts the shell as the program does (context thread, GTK, window with the page, setup step),
// with `commands` as its command context.
std::shared_ptr<shell::GtkShell> start_shell(net::CommandContext* commands = new net::CommandContext()) {
  auto context = shell::create_config(shell::embedded_assets());
  if (!context) return nullptr;
  // As the program makes it: with the program's updater.
  commands->updater = shell::make_updater(**context);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto shell = std::make_shared<shell::GtkShell>(std::move(*context), *commands, bench_commands());
  shell::connect_commands(*shell, *commands);
  if (!shell->create_windows() || !shell::setup_app(*shell, *commands)) return nullptr;
  spin_until([&] { return !webkit_web_view_is_loading(shell->web_view()); });
  return shell;
}

// Child: the program's own start (run_app: single instance, context, GTK, window, setup step),
// reporting once the page has loaded when its module had run. Module scripts run before
// DOMContentLoaded, so its start is the moment by which the page's first script has run.
int launch_child(int argc, char** argv) {
  const double main_reached = epoch_ms();
  shell::RunHooks hooks;
  hooks.commands = bench_commands();
  hooks.after_setup = [main_reached](shell::GtkShell& shell) {
    g_signal_connect(shell.web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event,
                                                                         gpointer data) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       webkit_web_view_call_async_javascript_function(
                           view,
                           "const n = performance.getEntriesByType('navigation')[0];"
                           "return String(performance.timeOrigin + n.domContentLoadedEventStart);",
                           -1, nullptr, nullptr, nullptr, nullptr,
                           [](GObject* source, GAsyncResult* async, gpointer main_ms) {
                             JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                                 WEBKIT_WEB_VIEW(source), async, nullptr);
                             gchar* text = value != nullptr ? jsc_value_to_string(value) : nullptr;
                             std::printf("%s %.1f\n", text != nullptr ? text : "0", *static_cast<double*>(main_ms));
                             std::fflush(stdout);
                             _exit(0);
                           },
                           data);
                     }),
                     new double(main_reached));
  };
  return shell::run_app(argc, argv, hooks);
}

// One launch: when the page's first script had run and when main was reached, in milliseconds
// after the process was started.
struct Launch {
  double script_ms = 0;
  double main_ms = 0;
};

std::optional<Launch> launch(const std::string& program, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0) continue;
    env_store.push_back(std::move(entry));
  }
  env_store.insert(env_store.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env;
  for (auto& entry : env_store) env.push_back(entry.data());
  env.push_back(nullptr);
  const double started = epoch_ms();
  const bench::StartedProgram child = bench::start_and_read_first_line(program, env.data());
  if (child.pid > 0) ::waitpid(child.pid, nullptr, 0);
  const std::string& line = child.first_line;
  double script = 0;
  double main_reached = 0;
  if (std::sscanf(line.c_str(), "%lf %lf", &script, &main_reached) != 2 || script <= 0) return std::nullopt;
  return Launch{script - started, main_reached - started};
}

double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The program's launch against the bare WebKitGTK window, started in turns in the same run so that
// both see the same load; the iteration time is the program's. On a busy machine compare the best
// figures (ratio_best).
void BM_LaunchToFirstScript(benchmark::State& state) {
  char folder_template[] = "/tmp/quorvel-launch-XXXXXX";
  const char* made = ::mkdtemp(folder_template);
  if (made == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string home = made;
  ::mkdir((home + "/rt").c_str(), 0700);
  const std::vector<std::string> folders = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                            "XDG_CACHE_HOME=" + home + "/cache", "XDG_CONFIG_HOME=" + home + "/config",
                                            "XDG_RUNTIME_DIR=" + home + "/rt"};
  std::vector<std::string> program_env = folders;
  program_env.emplace_back("QUORVEL_BENCH_CHILD=launch");
  std::vector<double> program, program_main, bare, bare_main;
  for (auto _ : state) {
    auto ours = launch("/proc/self/exe", program_env);
    auto floor = launch(QUORVEL_BARE_WEBKIT, folders);
    if (!ours || !floor) {
      state.SkipWithError(!ours ? "the program did not report its first script" : "the bare window did not report");
      break;
    }
    state.SetIterationTime(ours->script_ms / 1000.0);
    program.push_back(ours->script_ms);
    program_main.push_back(ours->main_ms);
    bare.push_back(floor->script_ms);
    bare_main.push_back(floor->main_ms);
  }
  if (!program.empty()) {
    state.counters["program_best_ms"] = best(program);
    state.counters["program_median_ms"] = median(program);
    state.counters["program_main_best_ms"] = best(program_main);
    state.counters["bare_best_ms"] = best(bare);
    state.counters["bare_median_ms"] = median(bare);
    state.counters["bare_main_best_ms"] = best(bare_main);
    state.counters["ratio_best"] = best(program) / best(bare);
    state.counters["ratio_median"] = median(program) / median(bare);
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_LaunchToFirstScript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(1);

void BM_InvokeRoundTrips(benchmark::State& state, const char* command) {
  static std::shared_ptr<shell::GtkShell> shell = start_shell();
  if (!shell) {
    state.SkipWithError("no display");
    return;
  }
  const std::string body = std::string("const invoke = window.__QUORVEL__.core.invoke; const t0 = performance.now();"
                                       "for (let i = 0; i < 1000; i++) { await invoke('") +
                           command + "', { value: 'x' + i }); } return String(performance.now() - t0);";
  for (auto _ : state) {
    std::string ms = run_js(shell->web_view(), body);
    state.SetIterationTime(std::stod(ms) / 1000.0);
  }
  state.counters["round_trips"] = 1000;
}
BENCHMARK_CAPTURE(BM_InvokeRoundTrips, sync, "echo_sync")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_InvokeRoundTrips, async, "echo_async")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor: the same web view's script-message bridge answering at once, without the dispatcher,
// the JSON envelope or the capability check. The ratio to BM_InvokeRoundTrips is our own cost.
void BM_BridgeFloorRoundTrips(benchmark::State& state) {
  static std::shared_ptr<shell::GtkShell> shell = start_shell();
  if (!shell) {
    state.SkipWithError("no display");
    return;
  }
  static bool registered = [] {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(shell->web_view());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchFloor", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::benchFloor",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                       webkit_script_message_reply_return_value(reply, value);
                       return TRUE;
                     }),
                     nullptr);
    return true;
  }();
  (void)registered;
  const std::string body =
      "const bridge = window.webkit.messageHandlers.benchFloor; const t0 = performance.now();"
      "for (let i = 0; i < 1000; i++) { await bridge.postMessage('x' + i); } return String(performance.now() - t0);";
  for (auto _ : state) {
    std::string ms = run_js(shell->web_view(), body);
    state.SetIterationTime(std::stod(ms) / 1000.0);
  }
  state.counters["round_trips"] = 1000;
}
BENCHMARK(BM_BridgeFloorRoundTrips)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- The window's stall while a synchronous command works ----

namespace fs = std::filesystem;
using collection::Json;

// A timer on the window's thread that keeps the worst lateness of its ticks: for that long the
// window could not repaint, scroll or answer a click.
class StallProbe {
 public:
  static constexpr gint64 kIntervalMs = 4;

  StallProbe() : last_(g_get_monotonic_time()), source_(g_timeout_add(kIntervalMs, &StallProbe::tick, this)) {}
  ~StallProbe() { g_source_remove(source_); }
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

  // The worst lateness so far, counting the wait since the last tick as one that is late now.
  double worst_ms() const {
    const gint64 now = g_get_monotonic_time();
    return static_cast<double>(std::max(worst_us_, lateness_us(now))) / 1000.0;
  }
  int ticks() const { return ticks_; }

 private:
  gint64 lateness_us(gint64 now) const { return std::max<gint64>(0, now - last_ - kIntervalMs * 1000); }

  static gboolean tick(gpointer data) {
    auto* probe = static_cast<StallProbe*>(data);
    const gint64 now = g_get_monotonic_time();
    probe->worst_us_ = std::max(probe->worst_us_, probe->lateness_us(now));
    probe->last_ = now;
    ++probe->ticks_;
    return G_SOURCE_CONTINUE;
  }

  gint64 last_;
  gint64 worst_us_ = 0;
  int ticks_ = 0;
  guint source_;
};

void write_file(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const fs::path& file, const collection::ByteString& bytes) {
  write_file(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A game folder laid out like the game's: `accounts` accounts, the first with `save` as its
// collector save and the others with a short one, the cache set (the creature and update caches
// at their limits, or the set one folder typically gives) and `logs` combat logs.
struct StallGameFolder {
  StallGameFolder(const fs::path& install, const std::string& save, bool at_limits, int logs, int accounts)
      : root(install / "_forever_") {
    const auto& set = bench::realistic_set();
    const fs::path wdb = root / "Cache" / "WDB" / "enUS";
    caches = {wdb / "questcache.wdb", wdb / "creaturecache.wdb", wdb / "gameobjectcache.wdb",
              root / "Cache" / "ADB" / "enUS" / "DBCache.bin"};
    write_file(caches[0], set.quest);
    write_file(caches[1], at_limits ? bench::creature_cache(collection::kMaxRecordCacheBytes) : set.creature);
    write_file(caches[2], set.gameobject);
    write_file(caches[3], bench::update_cache(at_limits ? collection::kMaxUpdateCacheBytes : 5000000));
    write_file(root / ".flavor.info", std::string_view("Product!STRING:0\nwowf\n"));
    for (int i = 0; i < accounts; ++i) {
      const fs::path account = root / "WTF" / "Account" / ("ACCOUNT" + std::to_string(i));
      write_file(account / "SavedVariables" / std::string(game::kCollectorSaveFileName),
                 i == 0 ? std::string_view(save) : std::string_view("QuorvelCollectorDB = {}\n"));
    }
    for (int i = 0; i < logs; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "WoWCombatLog-1217%02d_%06d.txt", i % 28 + 1, i);
      write_file(root / "Logs" / name, std::string_view("1/1 00:00:00.000  COMBAT_LOG_VERSION,20\n"));
    }
  }

  // Every cache file gets a new modification time, so that the next status works it out afresh.
  void touch_caches() {
    ++touches;
    for (const fs::path& file : caches) {
      fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(touches));
    }
  }

  fs::path root;
  std::vector<fs::path> caches;
  int touches = 0;
};

// The window, its command context and the two game folders, made once for every stall benchmark.
struct StallWorld {
  StallWorld() {
    const fs::path install = fs::path(std::getenv("HOME")) / "games";
    realistic_save = bench::generated_v4_save_text(2000, 7);
    folders.emplace_back(install / "realistic", realistic_save, false, 40, 1);
    folders.emplace_back(install / "limits", bench::largest_v4_save_text(), true, 2000, 200);
    commands = new net::CommandContext();
    shell = start_shell(commands);
  }

  std::vector<StallGameFolder> folders;
  std::string realistic_save;
  net::CommandContext* commands = nullptr;
  std::shared_ptr<shell::GtkShell> shell;
};

StallWorld& stall_world() {
  static StallWorld world;
  return world;
}

// One synchronous command with its arguments as the page sends them (a script expression that may
// name the page's copies of the saves: __saves[0] realistic, __saves[1] at the limits), and the
// error it gives when it is not meant to succeed here.
struct StallCase {
  const char* command;
  std::string args;
  const char* error = nullptr;
};

std::vector<StallCase> stall_cases(bool at_limits, const std::string& recipient) {
  const std::string save = at_limits ? "__saves[1]" : "__saves[0]";
  const std::string report = R"({"operation":"load","result":{"rows":10000},"error":"x"})";
  // The largest report the log takes: the same report padded with blanks to 16 KiB.
  const std::string report_text = at_limits ? report + std::string(16384 - report.size(), ' ') : report;
  return {
      {"parse_saved_variables", "{ text: " + save + ", sinceSeq: 5 }"},
      {"read_saved_variables", "{ account: 'ACCOUNT0' }"},
      {"save_status", "{ account: 'ACCOUNT0' }"},
      {"list_accounts", "{}"},
      {"combat_logs_status", "{ since: 0 }"},
      {"game_cache_status", "{}"},
      {"open_page", "{ page: 'account' }"},
      {"sign_out", "{}"},
      {"encrypt_to_site", "{ plaintext: " + (at_limits ? "__saves[1].padEnd(4194304, ' ')" : save) +
                              ", recipient: '" + recipient + "' }"},
      {"update_install", "{}", "No update has been downloaded"},
      {"save_report", "{ report: " + Json(report_text).dump() + " }"},
      {"game_folder", "{}"},
      {"game_folders", "{}"},
      {"set_game_root", "{ path: __root }"},
  };
}

void BM_WindowStall(benchmark::State& state, StallCase test, bool at_limits) {
  StallWorld& world = stall_world();
  if (!world.shell) {
    state.SkipWithError("no display");
    return;
  }
  StallGameFolder& folder = world.folders[at_limits ? 1 : 0];
  WebKitWebView* view = world.shell->web_view();
  const auto use = [view](const StallGameFolder& each) {
    run_js(view, "window.__root = " + Json(each.root.string()).dump() +
                     "; await window.__QUORVEL__.core.invoke('use_game_root_for_bench', { path: __root }); return null;");
  };
  // The page's copies of both saves, read once through the bridge.
  if (run_js(view, "return String(typeof __saves);") != "object") {
    std::string saves;
    for (const StallGameFolder& each : world.folders) {
      use(each);
      saves = run_js(view, "window.__saves = window.__saves || []; __saves.push(await window.__QUORVEL__.core"
                           ".invoke('read_saved_variables', { account: 'ACCOUNT0' })); return String(__saves.length);");
    }
    if (saves != "2") {
      state.SkipWithError("the saves did not reach the page");
      return;
    }
  }
  use(folder);
  const std::string body = "const invoke = window.__QUORVEL__.core.invoke; const args = " + test.args +
                           "; const t0 = performance.now(); let outcome;"
                           "try { const r = await invoke('" + test.command + "', args);"
                           "  outcome = { ok: true, size: r == null ? 0 : String(r).length }; }"
                           "catch (e) { outcome = { ok: false, err: e.message }; }"
                           "outcome.ms = performance.now() - t0; return JSON.stringify(outcome);";
  double command_ms = 0;
  double reply_chars = 0;
  int ticks = 0;
  for (auto _ : state) {
    if (std::string_view(test.command) == "game_cache_status") folder.touch_caches();
    std::string text;
    double stall = 0;
    {
      const StallProbe probe;
      text = run_js(view, body);
      stall = probe.worst_ms();
      ticks = probe.ticks();
    }
    const Json outcome = Json::parse(text, nullptr, false);
    if (!outcome.is_object()) {
      state.SkipWithError("the call gave no outcome");
      break;
    }
    const bool ok = outcome.value("ok", false);
    if (ok != (test.error == nullptr) || (!ok && outcome.value("err", "") != test.error)) {
      const std::string said = "unexpected outcome: " + text;
      state.SkipWithError(said.c_str());
      break;
    }
    state.SetIterationTime(stall / 1000.0);
    command_ms = outcome.value("ms", 0.0);
    reply_chars = outcome.value("size", 0.0);
  }
  state.counters["command_ms"] = command_ms;
  state.counters["reply_chars"] = reply_chars;
  state.counters["probe_ticks"] = ticks;
}

double largest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// The 14 synchronous commands, each on realistic inputs and at the limits.
[[maybe_unused]] const bool registered_stalls = [] {
  for (const bool at_limits : {false, true}) {
    // The recipient is the site's, which does not depend on the folder.
    for (StallCase& test : stall_cases(at_limits, service::upload_recipient(platform::Environment::of_process()))) {
      const std::string name =
          std::string("BM_WindowStall/") + test.command + (at_limits ? "/limits" : "/realistic");
      benchmark::RegisterBenchmark(name.c_str(),
                                   [test, at_limits](benchmark::State& state) { BM_WindowStall(state, test, at_limits); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->ComputeStatistics("max", largest);
    }
  }
  return true;
}();

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* child = std::getenv("QUORVEL_BENCH_CHILD"); child != nullptr && std::string(child) == "launch") {
    return launch_child(argc, argv);
  }
  // A home of its own for the run: the app data folder, the page's storage and the game folders.
  char home_template[] = "/tmp/quorvel-bench-window-XXXXXX";
  const char* home = ::mkdtemp(home_template);
  if (home == nullptr) return 1;
  const std::string bin = std::string(QUORVEL_TEST_BIN_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  ::setenv("HOME", home, 1);
  ::setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);
  // The page opener records the address instead of starting a browser.
  ::setenv("PATH", bin.c_str(), 1);
  ::setenv("QUORVEL_OPENED_LOG", (std::string(home) + "/opened.log").c_str(), 1);
  benchmark::AddCustomContext("load_average_at_start", load_average());
  const int code = quorvel::bench::run_compared(argc, argv);
  std::printf("load average at the end: %s\n", load_average().c_str());
  std::fflush(nullptr);
  std::filesystem::remove_all(home);
  _exit(code);
}
