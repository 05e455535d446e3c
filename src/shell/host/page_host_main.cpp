// quorvel-page-host: the page, its policy and the command dispatcher served over loopback HTTP,
// for browser tests and black-box command tests. Test scaffolding, not part of the program.
//
//   quorvel-page-host [--port N]     (0 or absent: a free port)
//                     [--updater-endpoint URL --updater-key BASE64 --updater-install PATH]
//
// Without the updater flags the host has no updater: update_check and update_download answer "The
// update check is unavailable" and nothing is fetched. With them, the updater reads the manifest at
// URL (plain http to 127.0.0.1 allowed), verifies with the given key, installs over PATH (never
// over the host itself) and, instead of restarting, prints "restart {PATH}" on stdout.
//
// First line on stdout: "listening on http://127.0.0.1:PORT". GET serves the embedded page files
// as the window does; POST /ipc/<command> with the JSON payload as body answers 200 with the
// reply as JSON or 400 with the error message as a JSON string (an application/octet-stream body
// is a raw-bytes payload). Runs until SIGTERM or SIGINT, then exits 0. The folder dialog answers
// from QUORVEL_TEST_PICK_FOLDER: a path, "cancel", or "close" (the default: no answer).

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/pending_update.hpp"
#include "app/updater.hpp"
#include "collection/json.hpp"
#include "platform/async_runtime.hpp"
#include "shell/app_context.hpp"
#include "shell/app_updater.hpp"
#include "shell/page_server.hpp"

namespace {

using quorvel::collection::Json;

class HostApp final : public quorvel::platform::AppHandle, public quorvel::app::ManagedState {
 public:
  explicit HostApp(std::optional<quorvel::app::Updater> updater) : updater_(std::move(updater)) {}

  quorvel::app::PendingUpdate& pending_update() override { return pending_update_; }
  quorvel::app::Updater* updater() override { return updater_ ? &*updater_ : nullptr; }

  std::optional<std::filesystem::path> local_data_dir() const override {
    return quorvel::platform::default_local_data_dir();
  }

  void pick_folder(quorvel::platform::FolderPickRequest, quorvel::platform::FolderPickCallback on_done) override {
    const char* answer = std::getenv("QUORVEL_TEST_PICK_FOLDER");
    std::string choice = answer != nullptr ? answer : "close";
    std::thread([choice, done = std::move(on_done)] {
      if (choice == "close") return;  // the dialog went away without answering
      if (choice == "cancel") {
        done(std::nullopt);
      } else {
        done(std::filesystem::path(choice));
      }
    }).detach();
  }

 private:
  quorvel::app::PendingUpdate pending_update_;
  std::optional<quorvel::app::Updater> updater_;
};

struct HostOptions {
  int port = 0;
  std::string updater_endpoint;
  std::string updater_key;
  std::string updater_install;
};

std::optional<HostOptions> parse_options(int argc, char** argv) {
  HostOptions options;
  auto usage = [] {
    std::cerr << "usage: quorvel-page-host [--port N] "
                 "[--updater-endpoint URL --updater-key BASE64 --updater-install PATH]\n";
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string* text = nullptr;
    if (arg == "--updater-endpoint") text = &options.updater_endpoint;
    if (arg == "--updater-key") text = &options.updater_key;
    if (arg == "--updater-install") text = &options.updater_install;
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

std::optional<quorvel::app::Updater> host_updater(const quorvel::shell::AppContext& context, const HostOptions& options) {
  if (options.updater_endpoint.empty()) return std::nullopt;
  quorvel::app::Updater updater = quorvel::shell::make_updater(context);
  updater.endpoint = options.updater_endpoint;
  updater.public_key = options.updater_key;
  updater.allow_loopback_http = true;
  updater.install_target = options.updater_install;
  updater.restart = [](const std::filesystem::path& program) {
    std::cout << "restart " << program.string() << std::endl;
    return std::error_code();
  };
  return updater;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return 2;
  const int port = options->port;

  // Signals are taken by one thread with sigwait; every other thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto context = quorvel::shell::create_context(quorvel::shell::embedded_assets());
  if (!context) {
    std::cerr << context.error() << std::endl;
    return 101;
  }
  const quorvel::shell::AppContext& ctx = **context;

  quorvel::platform::AsyncRuntime runtime;
  auto app = std::make_shared<HostApp>(host_updater(ctx, *options));
  // Synchronous commands run one at a time, as on the program's main thread.
  std::mutex main_thread;

  httplib::Server server;
  server.Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
    auto page = quorvel::shell::serve_page(*ctx.assets, ctx.content_security_policy, request.path);
    if (!page) {
      response.status = 404;
      return;
    }
    if (page->content_security_policy) response.set_header("Content-Security-Policy", *page->content_security_policy);
    response.set_content(std::string(page->body.begin(), page->body.end()), page->content_type.c_str());
  });
  server.Post(R"(/ipc/(.*))", [&](const httplib::Request& request, httplib::Response& response) {
    quorvel::app::Call call;
    call.command = request.matches[1].str();
    if (request.get_header_value("Content-Type").rfind("application/octet-stream", 0) == 0) {
      call.payload = quorvel::app::Bytes(request.body.begin(), request.body.end());
    } else if (request.body.empty()) {
      call.payload = Json(nullptr);
    } else {
      Json payload = Json::parse(request.body, nullptr, false);
      if (payload.is_discarded()) {
        response.status = 400;
        response.set_content(quorvel::collection::to_compact(Json("The request body is not JSON")), "application/json");
        return;
      }
      call.payload = std::move(payload);
    }
    call.app = app;
    auto promise = std::make_shared<std::promise<std::expected<Json, std::string>>>();
    auto future = promise->get_future();
    call.reply = [promise](std::expected<Json, std::string> result) { promise->set_value(std::move(result)); };
    {
      std::lock_guard lock(main_thread);
      quorvel::app::dispatch_command(std::move(call), runtime);
    }
    // Only the call may keep the promise: a command that gives no reply drops it unset, which is
    // what ends the wait below.
    promise.reset();
    try {
      auto result = future.get();
      response.status = result ? 200 : 400;
      Json body = result ? std::move(*result) : Json(result.error());
      response.set_content(quorvel::collection::to_compact(body), "application/json");
    } catch (const std::future_error&) {
      response.status = 204;  // a command that gives no reply
    }
  });

  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    std::cerr << "quorvel-page-host: cannot listen on 127.0.0.1:" << port << std::endl;
    return 1;
  }
  std::cout << "listening on http://127.0.0.1:" << bound << std::endl;

  // A signal can arrive before the server loop runs, when stopping it would be a no-op: end the
  // process from here instead, the same way the loop's end does.
  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    std::fflush(nullptr);
    _exit(0);
  });
  stopper.detach();
  server.listen_after_bind();
  std::fflush(nullptr);
  // Tasks may still wait on the network; the host ends without joining them.
  _exit(0);
}
