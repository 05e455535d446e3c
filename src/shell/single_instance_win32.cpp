#include "shell/single_instance.hpp"

#include <cstdint>

#include "platform/file.hpp"
#include "platform/wide_text.hpp"
#include "platform/win32/instance_window.hpp"
#include "shell/win32/error_text.hpp"

namespace quorvel::shell {

namespace {

// A running instance whose loop hangs must not hold up a launch for good.
constexpr std::chrono::milliseconds kSendLimit{10000};

// The copy-data identifier of the hand-over message.
constexpr std::uint64_t kHandoverDataId = 1542;

// The names are the identifier's: the mutex, the message window's class and its title.
std::string instance_mutex_name(std::string_view identifier) { return std::string(identifier) + "-single-instance"; }

std::string instance_window_name(std::string_view identifier) {
  return std::string(identifier) + "-single-instance-window";
}

}  // namespace

// Later launches arrive as copy-data messages to the message window, which the claiming thread's
// event loop delivers to the handler: there is no socket to watch or accept from.
struct InstanceGuard::Held {
  // Declared first so that it goes last: the window goes while the mutex is still held.
  platform::NamedMutex mutex;
  HandoverHandler handler;
  std::unique_ptr<platform::MessageWindow> window;
};

Handover this_launch(int, char**) {
  Handover launch;
  if (auto folder = platform::current_folder()) {
    launch.working_directory = platform::narrow(folder->wstring()).value_or(std::string());
  }
  launch.arguments = platform::launch_arguments();
  return launch;
}

InstanceGuard::InstanceGuard(std::unique_ptr<Held> held) : held_(std::move(held)) {}

InstanceGuard::~InstanceGuard() = default;

int InstanceGuard::listen_fd() const { return -1; }

bool InstanceGuard::accept_one(std::chrono::milliseconds) { return false; }

Claim claim_single_instance(const InstanceSettings& settings, const Handover& launch, HandoverHandler handler) {
  const std::string_view identifier = settings.identifier;
  Claim claim;
  auto mutex = platform::NamedMutex::create(instance_mutex_name(identifier));
  if (!mutex) {
    claim.reason = win32::system_error("the single-instance mutex could not be created");
    return claim;
  }
  const bool first = !mutex->existed();
  // The text with its zero byte, in one copy-data message.
  if (!first && platform::send_copy_data(instance_window_name(identifier), kHandoverDataId, encode_handover(launch),
                                         kSendLimit)) {
    claim.outcome = Claim::Outcome::HandedOver;
    return claim;
  }
  auto held = std::make_unique<InstanceGuard::Held>(InstanceGuard::Held{std::move(*mutex), std::move(handler), nullptr});
  if (first) {
    held->window = std::make_unique<platform::MessageWindow>([&held = *held](std::uint64_t id, std::string_view data) {
      if (id != kHandoverDataId) return false;
      if (held.handler) held.handler(decode_handover(data));
      return true;
    });
    if (!held->window->open(instance_window_name(identifier))) {
      claim.reason = win32::system_error("the single-instance window could not be created");
      return claim;
    }
  }
  claim.outcome = Claim::Outcome::Running;
  claim.guard = std::make_unique<InstanceGuard>(std::move(held));
  return claim;
}

}  // namespace quorvel::shell
