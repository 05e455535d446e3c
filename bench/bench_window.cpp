// The real window under X11 (run it on a desktop, e.g. tests/gui/with-desktop.sh):
//   BM_InvokeRoundTrips  1,000 sequential invoke round trips page -> dispatcher -> page
//                        (target: under 200 ms in all), for a synchronous and an asynchronous command;
//   BM_LaunchToFirstScript  from starting a fresh process to the page's module having run
//                        (target: under 0.5 s); each iteration is a new process.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "shell/gtk/gtk_shell.hpp"

extern char** environ;

namespace {

using namespace quorvel;

app::CommandResult echo(const app::CommandInput& input) { return app::reply_value(input.args.text(0)); }

std::span<const app::CommandRow> bench_commands() {
  static const std::vector<app::CommandRow> table = [] {
    std::vector<app::CommandRow> rows(app::command_table().begin(), app::command_table().end());
    rows.push_back({"echo_sync", {{"value", app::ArgType::String}}, false, app::Runs::SyncInline, echo});
    rows.push_back({"echo_async", {{"value", app::ArgType::String}}, false, app::Runs::Async, echo});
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

// When the launched process reached GTK's start and had its window (epoch milliseconds).
double g_phase_gtk = 0;
double g_phase_window = 0;

// Starts the shell as the program does (context thread, GTK, window with the page, setup step).
std::shared_ptr<shell::GtkShell> start_shell() {
  auto context = shell::create_context(shell::embedded_assets());
  if (!context) return nullptr;
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  g_phase_gtk = epoch_ms();
  auto* commands = new app::CommandContext();
  auto shell = std::make_shared<shell::GtkShell>(std::move(*context), *commands, bench_commands());
  std::string error;
  if (!shell->create_windows(error) || !shell::setup_app(*shell, error)) return nullptr;
  g_phase_window = epoch_ms();
  spin_until([&] { return !webkit_web_view_is_loading(shell->web_view()); });
  return shell;
}

// Child: starts, then reports when the page's module had run. Module scripts run before
// DOMContentLoaded, so its start is the moment by which the first script has run.
int launch_child() {
  double main_reached = epoch_ms();
  auto shell = start_shell();
  if (!shell) return 1;
  std::string when = run_js(shell->web_view(),
                            "const n = performance.getEntriesByType('navigation')[0];"
                            "return String(performance.timeOrigin + n.domContentLoadedEventStart);");
  std::printf("%s %.1f %.1f %.1f\n", when.c_str(), main_reached, g_phase_gtk, g_phase_window);
  std::fflush(stdout);
  _exit(0);
}

void BM_LaunchToFirstScript(benchmark::State& state) {
  for (auto _ : state) {
    int out[2];
    if (::pipe(out) != 0) state.SkipWithError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_store;
    for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
    env_store.emplace_back("QUORVEL_BENCH_CHILD=launch");
    std::vector<char*> env;
    for (auto& entry : env_store) env.push_back(entry.data());
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = -1;
    double started = epoch_ms();
    ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    if (line.empty()) {
      state.SkipWithError("the child did not start");
      break;
    }
    double script = 0, main_reached = 0, gtk = 0, window = 0;
    std::sscanf(line.c_str(), "%lf %lf %lf %lf", &script, &main_reached, &gtk, &window);
    state.SetIterationTime((script - started) / 1000.0);
    // The phases of the last launch, in milliseconds after it started.
    state.counters["main_ms"] = main_reached - started;
    state.counters["gtk_ready_ms"] = gtk - started;
    state.counters["window_ms"] = window - started;
  }
}
BENCHMARK(BM_LaunchToFirstScript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
    return launch_child();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(nullptr);
  _exit(0);
}
