#include "shell/win32/run_app.hpp"

#include <cstdio>
#include <string>

#include "app/command.hpp"
#include "app/startup.hpp"
#include "platform/identity.hpp"
#include "platform/process.hpp"
#include "shell/app_config.hpp"
#include "shell/app_updater.hpp"
#include "shell/single_instance.hpp"
#include "shell/win32/win_shell.hpp"

namespace quorvel::shell::win32 {

namespace {

constexpr int kFatal = 101;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  platform::end_process_now(kFatal);
}

// The setup step: start-up's steps before the tray (every failure there is silent), then the tray.
std::expected<void, std::string> setup_app(WinShell& shell, const net::CommandContext& commands) {
  app::setup_before_tray(commands);
  return shell.build_tray();
}

}  // namespace

void run_app() {
  // The configuration is made on its own thread with a large stack, and waited for at once.
  auto config = create_config(embedded_assets());
  if (!config) fatal(config.error());
  const WindowConfig* main = nullptr;
  for (const WindowConfig& window : (*config)->windows) {
    if (window.label == "main") main = &window;
  }
  if (main == nullptr) fatal("Quorvel uploader failed: the configuration has no window \"main\"");

  // Build. The single-instance guard comes first: a later launch hands over and ends here, before
  // any window or tray icon exists.
  WinShell shell(*main, (*config)->product_name);
  auto claim = claim_single_instance({std::string(platform::kAppIdentifier), {}, {}}, this_launch(0, nullptr),
                                     // A later launch: the window comes forward; its directory and
                                     // arguments are unused.
                                     [&shell](const Handover&) { shell.show_main_window(); });
  if (claim.outcome == Claim::Outcome::HandedOver) platform::end_process_now(0);
  if (claim.outcome == Claim::Outcome::Unreachable) fatal("Quorvel uploader failed: " + claim.reason);
  if (auto opened = shell.open(); !opened) fatal("Quorvel uploader failed: " + opened.error());

  // The commands' context, with the system's app data folder, the shell's folder dialog, the
  // program's updater, an empty pending update and this process's own effects. An installed update
  // ends the process right after its installer started, and the mutex and the message window go
  // with it. The run time's threads may still be busy when the program ends.
  auto* commands = new net::CommandContext();
  commands->updater = make_updater(**config);
  use_own_process(*commands);
  connect_commands(shell, *commands);
  // Before the window exists, so before any command can write: what an earlier run's kill left.
  app::start_before_window(*commands);

  // The ready event: the configured window, the asset provider's setup, then the setup step.
  if (auto made = shell.create_windows(); !made) fatal("Failed to setup app: " + made.error());
  (*config)->assets->setup();
  if (auto setup = setup_app(shell, *commands); !setup) {
    fatal("Failed to setup app: error encountered during setup hook: " + setup.error());
  }

  const int code = shell.run_loop();
  // Clean-up before exit: the tray icon went with the loop; the mutex and the message window go
  // here, before the process ends.
  claim.guard.reset();
  platform::end_process_now(code);
}

}  // namespace quorvel::shell::win32
