// quorvel-page-host: the page, its policy and the command dispatcher served over loopback HTTP,
// for browser tests and black-box command tests. Test scaffolding, not part of the program.
//
//   quorvel-page-host [--port N]     (0 or absent: a free port)
//                     [--updater-endpoint URL --updater-key BASE64 --updater-install PATH]
//                     [--data-dir PATH]
//
// --data-dir puts the host's data folder (upload key, saved folders, report log) at PATH instead of
// the system's per-user folder: a Windows host run by the tests shares one per-user folder with every
// other host, so each start gets its own.
//
// Without the updater flags the host has no updater: update_check and update_download answer "The
// update check is unavailable" and nothing is fetched. With them, the updater reads the manifest at
// URL (plain http to 127.0.0.1 allowed), verifies with the given key, installs over PATH (never
// over the host itself) and, instead of restarting, prints "restart {PATH}" on stdout. Where an
// update comes as an installer (Windows), PATH is the folder the installer is written into; it is
// started there as the program starts it, and instead of ending, the host prints "end {CODE}".
//
// First line on stdout: "listening on http://127.0.0.1:PORT". GET serves the embedded page files
// as the window does; POST /ipc/<command> with the JSON payload as body (an application/octet-stream
// body is a raw-bytes payload) goes through the same shell core as the window's bridge and answers
// with its envelope: 200 {"ok":reply}, 400 {"err":"message"}, or 204 for a command that gives no
// reply. A call from a page of another origin is refused. Runs until SIGTERM or SIGINT, or until
// POST /_host/stop, which is answered 200 "stopped"; then it takes no more connections, lets the
// calls under way finish, joins every thread it started and exits 0. The folder dialog answers from
// QUORVEL_TEST_PICK_FOLDER: a path, "cancel", or "close" (the default: no answer).
//
// At start the host does what the program does before its window and in its setup step (the
// leftovers of killed writes go, the saved game folder becomes the override, an addon install cut
// short in its swap is put back); it leaves out only what it has not: the window and the tray.
// When QUORVEL_TEST_SYSTEM_FOLDER is set, its folder stands in for the system folder, whose
// tasklist and rundll32 the commands start on Windows.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "app/command_table.hpp"
#include "app/startup.hpp"
#include "collection/json.hpp"
#include "net/json_text.hpp"
#include "net/updater.hpp"
#include "platform/async_runtime.hpp"
#include "platform/environment.hpp"
#include "platform/installer.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "shell/app_config.hpp"
#include "shell/app_updater.hpp"
#include "shell/page_server.hpp"
#include "shell/shell_core.hpp"
#include "scaffolding/growing_task_queue.hpp"

namespace {

using quorvel::collection::Json;

// What the host keeps for the life of the process in the program's shell's place.
class HostApp final {
 public:
  // The folder dialog, answered as the test asks through QUORVEL_TEST_PICK_FOLDER: "close" (the
  // default), "cancel" or the folder to choose. It answers on a thread of its own, as the window's
  // dialog does, which the host joins before it ends.
  void pick_folder(quorvel::platform::FolderPickRequest, quorvel::platform::FolderPickCallback on_done) {
    const std::string choice =
        quorvel::platform::Environment::of_process().get("QUORVEL_TEST_PICK_FOLDER").value_or("close");
    dialog_.post([choice, done = std::move(on_done)] {
      if (choice == "close") return;  // the dialog went away without answering
      if (choice == "cancel") {
        done(std::nullopt);
      } else {
        done(quorvel::platform::path_from_text(choice));
      }
    });
  }

 private:
  quorvel::platform::TaskPool dialog_;
};

struct HostOptions {
  int port = 0;
  std::string updater_endpoint;
  std::string updater_key;
  std::string updater_install;
  std::string data_dir;
};

std::optional<HostOptions> parse_options(int argc, char** argv) {
  HostOptions options;
  auto usage = [] {
    std::cerr << "usage: quorvel-page-host [--port N] "
                 "[--updater-endpoint URL --updater-key BASE64 --updater-install PATH] [--data-dir PATH]\n";
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string* text = nullptr;
    if (arg == "--updater-endpoint") text = &options.updater_endpoint;
    if (arg == "--updater-key") text = &options.updater_key;
    if (arg == "--updater-install") text = &options.updater_install;
    if (arg == "--data-dir") text = &options.data_dir;
    if (text != nullptr && i + 1 < argc) {
      *text = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else if (arg.rfind("--port=", 0) == 0) {
      options.port = std::atoi(arg.c_str() + 7);
    } else {
      return usage();
    }
  }
  bool any_updater = !options.updater_endpoint.empty() || !options.updater_key.empty() || !options.updater_install.empty();
  bool all_updater = !options.updater_endpoint.empty() && !options.updater_key.empty() && !options.updater_install.empty();
  if (options.port < 0 || options.port > 65535 || any_updater != all_updater) return usage();
  return options;
}

// The updater of the flags, whose restart and end only print; none without the flags.
void use_host_updater(quorvel::net::CommandContext& commands, const quorvel::shell::AppConfig& config,
                      const HostOptions& options) {
  if (options.updater_endpoint.empty()) return;
  quorvel::net::Updater updater = quorvel::shell::make_updater(config);
  updater.endpoint = options.updater_endpoint;
  updater.public_key = options.updater_key;
  updater.allow_loopback_http = true;
  updater.install_target = quorvel::platform::path_from_text(options.updater_install);
  updater.installer_folder = updater.install_target;
  commands.updater = std::move(updater);
  commands.restart = [](const std::filesystem::path& program) {
    std::cout << "restart " << quorvel::platform::path_text(program) << std::endl;
    return std::error_code();
  };
  commands.start_installer = quorvel::platform::kInstallerStart;
  commands.end_process = [](int code) { std::cout << "end " << code << std::endl; };
}

// The call of POST /ipc/<command>: a JSON body is the named arguments (none: null), an
// application/octet-stream body raw bytes.
std::expected<quorvel::shell::IpcRequest, std::string> ipc_request_of(const httplib::Request& request) {
  quorvel::shell::IpcRequest call{request.matches[1].str(), Json(nullptr)};
  if (request.get_header_value("Content-Type").rfind("application/octet-stream", 0) == 0) {
    call.payload = quorvel::app::Bytes(request.body.begin(), request.body.end());
  } else if (!request.body.empty()) {
    auto payload = quorvel::net::read_json(request.body);
    if (!payload) return std::unexpected(std::string("The request body is not JSON"));
    call.payload = std::move(*payload);
  }
  return call;
}

// The host stands in for the window "main". Pages it served call from its own origin, which stands
// for the program's origin; a request without an Origin comes from a test speaking to the host
// directly; any other origin is a page elsewhere, and the capability check refuses it.
std::string page_of(const httplib::Request& request, const std::string& own_origin) {
  const std::string app_page = std::string(quorvel::shell::kAppOrigin) + "/";
  if (!request.has_header("Origin")) return app_page;
  std::string origin = request.get_header_value("Origin");
  return origin == own_origin ? app_page : origin;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return 2;
  const int port = options->port;

  // Stop requests are taken by this thread; every other thread is started after this.
  const quorvel::platform::StopRequests stop_requests;

  auto context = quorvel::shell::create_config(quorvel::shell::embedded_assets());
  if (!context) {
    std::cerr << context.error() << std::endl;
    return 101;
  }
  const quorvel::shell::AppConfig& ctx = **context;

  // Declared before the command context, so that it outlives the commands still running when the
  // host stops: they use its folder dialog.
  HostApp app;
  quorvel::net::CommandContext commands;
  commands.pick_folder = [&app](quorvel::platform::FolderPickRequest request, quorvel::platform::FolderPickCallback on_done) {
    app.pick_folder(std::move(request), std::move(on_done));
  };
  if (auto folder = quorvel::platform::Environment::of_process().get("QUORVEL_TEST_SYSTEM_FOLDER")) {
    commands.system_folder = quorvel::platform::path_from_text(*folder);
  }
  use_host_updater(commands, ctx, *options);
  if (!options->data_dir.empty()) {
    commands.app_data_folder = [folder = quorvel::platform::path_from_text(options->data_dir)] {
      return std::optional<std::filesystem::path>(folder);
    };
  }
  // Declared after the command context and before the server: it ends once the server's threads
  // are joined, and hands its queued calls on to the command context's run time before that ends.
  const quorvel::shell::ShellCore core(ctx, commands, quorvel::app::command_table());

  quorvel::app::start_before_window(commands);
  quorvel::app::setup_before_tray(commands);

  httplib::Server server;
  // Every call gets a thread of its own, as an asynchronous command does in the program: the page's
  // concurrency is what the browser tests check, so calls waiting on the network must not hold up
  // the others.
  server.new_task_queue = [] { return new quorvel::scaffolding::GrowingTaskQueue(); };
  // A connection left open holds its thread until its keep-alive ends, and the host ends only once
  // every thread has: the browser's and the tests' idle connections must not hold up a stop.
  server.set_keep_alive_timeout(1);
  server.Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
    auto page = quorvel::shell::serve_page(*ctx.assets, ctx.content_security_policy, request.path);
    if (!page) {
      response.status = 404;
      return;
    }
    if (page->content_security_policy) response.set_header("Content-Security-Policy", *page->content_security_policy);
    response.set_content(std::string(page->body.begin(), page->body.end()), page->content_type.c_str());
  });
  const std::string window_label = ctx.windows.front().label;
  std::string own_origin;  // known once the port is bound, before the first request
  server.Post(R"(/ipc/(.*))", [&](const httplib::Request& request, httplib::Response& response) {
    auto answer = [&response](const quorvel::shell::Envelope& envelope) {
      response.status = envelope.ok ? 200 : 400;
      response.set_content(envelope.text, "application/json");
    };
    auto call = ipc_request_of(request);
    if (!call) {
      answer(quorvel::shell::envelope_of(std::unexpected(std::move(call.error()))));
      return;
    }
    const std::string page = page_of(request, own_origin);
    auto promise = std::make_shared<std::promise<quorvel::shell::Envelope>>();
    auto future = promise->get_future();
    // The core runs synchronous commands one at a time on its command thread, as in the program.
    core.call(quorvel::shell::Caller{window_label, page}, std::move(*call),
              [promise](quorvel::shell::Envelope envelope) { promise->set_value(std::move(envelope)); });
    // Only the call may keep the promise: a command that gives no reply drops it unset, which is
    // what ends the wait below.
    promise.reset();
    try {
      answer(future.get());
    } catch (const std::future_error&) {
      response.status = 204;  // a command that gives no reply
    }
  });

  // A stop asked over the host's own channel works the same on every system. Under Wine a Ctrl+C
  // sent from outside is not dependable: hosts told to stop that way have been seen never to end.
  server.Post("/_host/stop", [&stop_requests](const httplib::Request&, httplib::Response& response) {
    response.set_content("stopped", "text/plain");
    // The caller lets go of the connection once answered, rather than keeping it open for a next
    // request that the stopping host would not read.
    response.set_header("Connection", "close");
    stop_requests.request();
  });

  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    std::cerr << "quorvel-page-host: cannot listen on 127.0.0.1:" << port << std::endl;
    return 1;
  }
  own_origin = "http://127.0.0.1:" + std::to_string(bound);
  std::cout << "listening on " << own_origin << std::endl;

  std::atomic<bool> listen_ended = false;
  std::thread serving([&] {
    server.listen_after_bind();
    listen_ended = true;
    stop_requests.request();
  });
  // A stop of the server before its loop runs would be lost: a stop asked that early waits here.
  while (!server.is_running() && !listen_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop_requests.wait();
  // No connection is taken after this; the server's loop ends once every connection's thread has,
  // and so every call under way has been answered.
  if (!listen_ended) server.stop();
  serving.join();
  // What is left ends in order on the way out: the core's command thread, then the run time's
  // pools with the commands still running there, then the folder dialog's thread.
  return 0;
}
