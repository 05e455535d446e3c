#pragma once
// One running copy per user. The first launch becomes the running instance and holds a guard for
// its life; a later launch hands its working directory and arguments over to it ("cwd|arg0|arg1...\0",
// handover.hpp) and ends. Each system has its own way of meeting (single_instance_posix.cpp: an
// advisory lock and a Unix socket, acknowledged with one byte; single_instance_win32.cpp: a named
// mutex and an invisible message window that takes one copy-data message).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/handover.hpp"

namespace quorvel::shell {

// Where launches that meet through files find each other: the lock file and the socket.
struct InstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// $XDG_RUNTIME_DIR/<identifier>.lock|.sock, else the same names in `fallback_dir` (created), else
// in this user's private folder under the system's temporary folder. nullopt only when none of
// them can be had.
std::optional<InstancePaths> instance_paths(std::string_view identifier,
                                            const std::optional<std::filesystem::path>& fallback_dir);

struct InstanceSettings {
  // Names the mutex and the message window where launches meet by name (Windows).
  std::string identifier;
  // Where launches meet through files (instance_paths()).
  InstancePaths paths;
  // How long a launch keeps trying a running instance that does not answer before it gives up
  // (where launches meet through files; on Windows the message itself waits a fixed limit).
  std::chrono::milliseconds retry_window{0};
};

// Gets each later launch's hand-over, on the running instance's thread that claimed (Windows: its
// event loop delivers the message) or that called InstanceGuard::accept_one.
using HandoverHandler = std::function<void(const Handover&)>;

// Held by the running instance until it ends; what it holds is the system's.
class InstanceGuard {
 public:
  struct Held;
  explicit InstanceGuard(std::unique_ptr<Held> held);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Where later launches arrive as connections on a socket: the socket (non-blocking) for the
  // event loop to watch, on whose readiness accept_one() takes them. -1 when there is no socket
  // (it could not be made, or later launches arrive as messages to the claiming thread's window).
  int listen_fd() const;
  // Takes one waiting launch from the socket, if any: reads its message (giving up after
  // `read_timeout`), acknowledges it and gives it to the handler. false when nothing valid waited.
  bool accept_one(std::chrono::milliseconds read_timeout);

 private:
  std::unique_ptr<Held> held_;
};

// What a launch found: it runs (and holds the guard), it handed over, or it could not become the
// running instance and could not reach one (reason says why).
struct Claim {
  enum class Outcome { Running, HandedOver, Unreachable };
  Outcome outcome = Outcome::Unreachable;
  std::unique_ptr<InstanceGuard> guard;
  std::string reason;
};

// Becomes the running instance, or hands `launch` over to the one that runs; `handler` receives
// the later launches of a running instance. Where launches meet through files, an instance that
// cannot be reached is tried again for the retry window: this launch runs only once the lock is
// free (the first has really gone), never beside a live one. On Windows a launch that finds the
// mutex taken but no message window runs as a normal instance, without a window of its own, so
// later launches keep looking for the first one's.
Claim claim_single_instance(const InstanceSettings& settings, const Handover& launch, HandoverHandler handler);

// This launch: the working directory (empty when it is not valid UTF-8) and the arguments, the
// program's path first. Windows reads them from the system's own (wide) command line, not argv.
Handover this_launch(int argc, char** argv);

}  // namespace quorvel::shell
