/*
 * Lets launches meet through a named mutex and a message window, both named from the identifier.
 * The launch that creates the mutex opens the window, and its message loop passes later hand-overs
 * to the handler. A launch that finds the mutex taken sends its directory and arguments to that
 * window, and runs itself if the sending fails.
 */
#include "shell/win32/single_instance.hpp"

#include <chrono>

#include "platform/file.hpp"
#include "platform/wide_text.hpp"
#include "shell/win32/error_text.hpp"

namespace quorvel::shell::win32 {

namespace {

// A running instance whose loop hangs must not hold up a launch for good.
constexpr std::chrono::milliseconds kSendLimit{10000};

}  // namespace

std::string instance_mutex_name(std::string_view identifier) {
  return std::string(identifier) + "-single-instance";
}

std::string instance_window_name(std::string_view identifier) {
  return std::string(identifier) + "-single-instance-window";
}

Handover this_launch() {
  Handover launch;
  if (auto folder = platform::current_folder()) {
    launch.working_directory = platform::narrow(folder->wstring()).value_or(std::string());
  }
  launch.arguments = platform::launch_arguments();
  return launch;
}

InstanceGuard::InstanceGuard(platform::NamedMutex mutex, HandoverHandler handler)
    : mutex_(std::move(mutex)), handler_(std::move(handler)) {}

bool InstanceGuard::open_window(std::string_view identifier) {
  // The callback keeps this guard's address, which holds because the guard can be neither copied
  // nor moved; window_, declared last, is destroyed before the handler it uses.
  window_ = std::make_unique<platform::MessageWindow>([this](std::uint64_t id, std::string_view data) {
    if (id != kHandoverDataId) return false;
    if (handler_) handler_(decode_handover(data));
    return true;
  });
  return window_->open(instance_window_name(identifier));
}

InstanceClaim claim_single_instance(std::string_view identifier, const Handover& launch, HandoverHandler handler) {
  InstanceClaim claim;
  auto mutex = platform::NamedMutex::create(instance_mutex_name(identifier));
  if (!mutex) {
    // The outcome is still kRunning here and the guard is null, so a caller must look at error
    // before using the guard.
    claim.error = system_error("the single-instance mutex could not be created");
    return claim;
  }
  const bool first = !mutex->existed();
  // The text with its zero byte, in one copy-data message.
  if (!first && platform::send_copy_data(instance_window_name(identifier), kHandoverDataId, encode_handover(launch),
                                         kSendLimit)) {
    claim.outcome = InstanceClaim::Outcome::kHandedOver;
    return claim;
  }
  claim.guard = std::make_unique<InstanceGuard>(std::move(*mutex), std::move(handler));
  if (first && !claim.guard->open_window(identifier)) {
    // Here the guard is set as well, so only error tells this failure from a normal start.
    claim.error = system_error("the single-instance window could not be created");
  }
  return claim;
}

}  // namespace quorvel::shell::win32
