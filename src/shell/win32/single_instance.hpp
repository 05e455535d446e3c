#pragma once
// One running copy per user session: a named mutex held for the life of the first instance, and an
// invisible message window of that instance, to which a later launch sends its working directory
// and arguments in one copy-data message before it ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/instance_window.hpp"
#include "shell/handover.hpp"

namespace quorvel::shell::win32 {

// The copy-data identifier of the hand-over message.
inline constexpr std::uint64_t kHandoverDataId = 1542;

// The names are the identifier's: the mutex, the message window's class and its title.
std::string instance_mutex_name(std::string_view identifier);
std::string instance_window_name(std::string_view identifier);

// This launch: the working directory (empty when it is not valid UTF-8) and the arguments, the
// program's path first.
Handover this_launch();

using HandoverHandler = std::function<void(const Handover&)>;

// Held by the running instance until it ends: the mutex, and the message window (on the thread
// that made it, whose message loop delivers the hand-overs to the handler).
class InstanceGuard {
 public:
  InstanceGuard(platform::NamedMutex mutex, HandoverHandler handler);
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Creates the message window; false when the system refused it.
  bool open_window(std::string_view identifier);

 private:
  // Declared first so that it goes last: the window goes while the mutex is still held.
  platform::NamedMutex mutex_;
  HandoverHandler handler_;
  std::unique_ptr<platform::MessageWindow> window_;
};

struct InstanceClaim {
  enum class Outcome {
    kRunning,     // this launch runs; `guard` holds the mutex and, when it is the first, the message window
    kHandedOver,  // the running instance got this launch; end with 0
  };
  Outcome outcome = Outcome::kRunning;
  std::unique_ptr<InstanceGuard> guard;
  std::string error;  // why the guard could not be made, for the fatal start-up message
};

// Takes the mutex, or hands `launch` over to the instance that holds it. A launch that finds the
// mutex taken but no message window runs as a normal instance, without a window of its own, so
// later launches keep looking for the first one's. `handler` receives later launches on this thread.
InstanceClaim claim_single_instance(std::string_view identifier, const Handover& launch, HandoverHandler handler);

}  // namespace quorvel::shell::win32
