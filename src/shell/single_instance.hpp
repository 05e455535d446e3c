#pragma once
// One running copy per user: an advisory lock held for the life of the first instance, and a
// Unix socket on which it receives the hand-over of later launches (working directory and
// arguments as "cwd|arg0|arg1...\0"), acknowledging each with one byte.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/single_instance.hpp"
#include "shell/handover.hpp"

namespace quorvel::shell {

struct InstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// $XDG_RUNTIME_DIR/<identifier>.lock|.sock, else the same names in `fallback_dir` (created), else
// in this user's private folder under the system's temporary folder. nullopt only when none of
// them can be had.
std::optional<InstancePaths> instance_paths(std::string_view identifier,
                                            const std::optional<std::filesystem::path>& fallback_dir);

class InstanceGuard {
 public:
  InstanceGuard(platform::InstanceLock lock, std::optional<platform::LocalListener> listener);
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // The listening socket (non-blocking) for the event loop to watch, or -1 when it could not be made.
  int listen_fd() const { return listener_ ? listener_->native_handle() : -1; }

  // Takes one waiting launch, if any: reads its message (giving up after `read_timeout`) and
  // acknowledges it. nullopt when nothing valid was waiting.
  std::optional<Handover> accept_one(std::chrono::milliseconds read_timeout);

 private:
  // Declared first so that it goes last: the socket file is removed while the lock is still held.
  platform::InstanceLock lock_;
  std::optional<platform::LocalListener> listener_;
};

// What a launch found: it runs (and holds the guard), it handed over, or a live instance does
// not answer (reason says why).
struct Claim {
  enum class Outcome { Running, HandedOver, Unreachable };
  Outcome outcome = Outcome::Unreachable;
  std::unique_ptr<InstanceGuard> guard;
  std::string reason;
};

// Becomes the running instance, or hands this launch over to the one that runs. When the running
// instance cannot be reached, keeps trying for `retry_window`: it becomes the running instance
// only once the lock is free (the first has really gone), and never runs beside a live one.
Claim claim_single_instance(const InstancePaths& paths, const Handover& launch, std::chrono::milliseconds retry_window);

}  // namespace quorvel::shell
