#include <glib-unix.h>

#include <filesystem>
#include <iostream>
#include <utility>

#include "app/startup.hpp"
#include "net/updater.hpp"
#include "platform/file.hpp"
#include "platform/identity.hpp"
#include "platform/local_data.hpp"
#include "platform/process.hpp"
#include "shell/app_updater.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/single_instance.hpp"

namespace quorvel::shell {

namespace {

constexpr int kFatal = 101;

struct LoopState {
  std::shared_ptr<GtkShell> shell;
  const net::CommandContext* commands;
  InstanceGuard* guard;
  const RunHooks* hooks;
};

int fatal(const std::string& message) {
  std::cerr << message << std::endl;
  return kFatal;
}

// A later launch handed over: the window comes forward; its directory and arguments are unused.
void handle_second_instance(GtkShell& shell, const Handover&) { shell.show_main_window(); }

}  // namespace

void connect_commands(GtkShell& shell, net::CommandContext& commands) { commands.pick_folder = shell.folder_picker(); }

std::expected<void, std::string> setup_app(GtkShell& shell, const net::CommandContext& commands) {
  app::setup_before_tray(commands);
  return shell.build_tray();
}

int run_app(int argc, char** argv, const RunHooks& hooks) {
  // The configuration is made on its own thread with a large stack, and waited for at once.
  auto config = create_config(embedded_assets());
  if (!config) return fatal(config.error());

  // Build. The single-instance guard comes first: a later launch hands over and ends here,
  // before any window or tray icon exists.
  std::unique_ptr<InstanceGuard> guard;
  std::shared_ptr<GtkShell> shell;
  if (auto paths = instance_paths(platform::kAppIdentifier, platform::default_local_data_dir())) {
    Claim claim = claim_single_instance({std::string(platform::kAppIdentifier), *paths, hooks.single_instance_retry},
                                        this_launch(argc, argv),
                                        // Taken by the event loop, which runs once the shell exists.
                                        [&shell](const Handover& handover) { handle_second_instance(*shell, handover); });
    if (claim.outcome == Claim::Outcome::HandedOver) return 0;
    if (claim.outcome == Claim::Outcome::Unreachable) return fatal("Quorvel uploader failed: " + claim.reason);
    guard = std::move(claim.guard);
  }

  // Wayland has no minimised state and no window placement: the shell runs on X11.
  gdk_set_allowed_backends("x11");
  g_set_prgname("quorvel-uploader");
  g_set_application_name(std::string((*config)->product_name).c_str());
  if (!gtk_init_check(&argc, &argv)) return fatal("Quorvel uploader failed: the X11 display could not be opened");

  // The commands' context holds the one async run time. Its worker threads may still be busy when
  // the program ends; the process ends without joining them.
  // It is made with the program's updater, an empty pending update and this process's own effects.
  auto* command_context = new net::CommandContext();
  command_context->updater = make_updater(**config);
  use_own_process(*command_context);
  if (hooks.updater) hooks.updater(*command_context->updater);
  shell = std::make_shared<GtkShell>(std::move(*config), *command_context, hooks.commands);
  connect_commands(*shell, *command_context);
  auto* state = new LoopState{shell, command_context, guard.get(), &hooks};
  // Before the window exists, so before any command can write: what an earlier run's kill left.
  app::start_before_window(*command_context);
  // An installed update restarts the program in place; the new program must find the lock and
  // socket free and take them, not hand over to this process. The install runs on the command
  // thread; the guard, whose socket the event loop watches, and the restart are the main thread's.
  // The event loop's watch of the guard's socket goes with the guard, or the loop would wake for a
  // closed descriptor and hand it to a guard that is gone.
  guint instance_watch = 0;
  command_context->updater->release_instance = [&core = shell->core(), &guard, &instance_watch] {
    core.on_window_thread([&guard, &instance_watch] {
      if (instance_watch != 0) g_source_remove(std::exchange(instance_watch, 0u));
      guard.reset();
    });
  };
  if (command_context->restart) {
    command_context->restart = [&core = shell->core(),
                                restart = std::move(command_context->restart)](const std::filesystem::path& installed) {
      std::error_code error;
      core.on_window_thread([&] { error = restart(installed); });
      return error;
    };
  }

  if (guard && guard->listen_fd() >= 0) {
    instance_watch = g_unix_fd_add(
        guard->listen_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto* loop = static_cast<LoopState*>(data);
          loop->guard->accept_one(std::chrono::milliseconds(500));
          return G_SOURCE_CONTINUE;
        },
        state);
  }

  // The ready event: the configured window first, then the setup step.
  g_idle_add_full(
      G_PRIORITY_HIGH, 
      [](gpointer data) -> gboolean {
        auto* loop = static_cast<LoopState*>(data);
        if (auto made = loop->shell->create_windows(); !made) {
          std::cerr << "Failed to setup app: " << made.error() << std::endl;
          loop->shell->request_exit(kFatal);
          return G_SOURCE_REMOVE;
        }
        loop->shell->config().assets->setup();
        if (auto setup = setup_app(*loop->shell, *loop->commands); !setup) {
          std::cerr << "Failed to setup app: error encountered during setup hook: " << setup.error() << std::endl;
          loop->shell->request_exit(kFatal);
          return G_SOURCE_REMOVE;
        }
        if (loop->hooks->after_setup) loop->hooks->after_setup(*loop->shell);
        return G_SOURCE_REMOVE;
      },
      state, nullptr);

  gtk_main();

  // Clean-up before exit: the guard's socket goes; the lock goes with the process.
  int code = shell->exit_code();
  guard.reset();
  platform::end_process_now(code);
}

}  // namespace quorvel::shell
