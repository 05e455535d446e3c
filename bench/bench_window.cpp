// The real window under X11 (run it on a desktop, e.g. tests/gui/with-desktop.sh):
//   BM_InvokeRoundTrips  1,000 sequential invoke round trips page -> dispatcher -> page
//                        (target: under 200 ms in all), for a synchronous and an asynchronous command;
//   BM_LaunchToFirstScript  from starting a fresh process to the page's module having run, against
//                        a bare WebKitGTK window (bench/bare_webkit.c) started in turns in the same
//                        run (target: at most 1.1x); each iteration is a new process of each.
// By default the round trips and their floor run 10 repetitions each, interleaved at random, and
// show their medians; the launch, which takes its turns within itself and reports its own
// medians, runs once:
//   tests/gui/with-desktop.sh build/bench/bench_window

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "compared_main.hpp"
#include "shell/gtk/gtk_shell.hpp"

extern char** environ;

namespace {

using namespace quorvel;

app::CommandResult echo(const app::CommandInput& input) { return app::reply_value(input.args.text(0)); }

std::span<const app::CommandRow> bench_commands() {
  static const std::vector<app::CommandRow> table = [] {
    std::vector<app::CommandRow> rows(app::command_table().begin(), app::command_table().end());
    rows.push_back({"echo_sync", {{"value", app::ArgType::String}}, app::Runs::SyncInline, echo});
    rows.push_back({"echo_async", {{"value", app::ArgType::String}}, app::Runs::Async, echo});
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

// Starts the shell as the program does (context thread, GTK, window with the page, setup step).
std::shared_ptr<shell::GtkShell> start_shell() {
  auto context = shell::create_context(shell::embedded_assets());
  if (!context) return nullptr;
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  auto* commands = new app::CommandContext();
  auto shell = std::make_shared<shell::GtkShell>(std::move(*context), *commands, bench_commands());
  shell::connect_commands(*shell, *commands);
  std::string error;
  if (!shell->create_windows(error) || !shell::setup_app(*shell, *commands, error)) return nullptr;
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
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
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
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  const double started = epoch_ms();
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char c;
  while (spawned == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  if (spawned == 0) ::waitpid(pid, nullptr, 0);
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

}  // namespace

int main(int argc, char** argv) {
  if (const char* child = std::getenv("QUORVEL_BENCH_CHILD"); child != nullptr && std::string(child) == "launch") {
    return launch_child(argc, argv);
  }
  const int code = quorvel::bench::run_compared(argc, argv);
  std::fflush(nullptr);
  _exit(code);
}
