#include <cerrno>

#include "platform/instance_window.hpp"

// Other systems find a running copy by its lock file and reach it on a local socket
// (single_instance.hpp): they have no named mutex and no message window, and each attempt to make
// one fails as not supported.

namespace quorvel::platform {

std::optional<NamedMutex> NamedMutex::create(std::string_view) {
  errno = ENOTSUP;
  return std::nullopt;
}

MessageWindow::MessageWindow(Receiver receiver) : receiver_(std::move(receiver)) {}

MessageWindow::~MessageWindow() = default;

bool MessageWindow::open(std::string_view) {
  window_ = nullptr;  // there is none to open
  errno = ENOTSUP;
  return false;
}

bool send_copy_data(std::string_view, std::uint64_t, std::string_view, std::chrono::milliseconds) { return false; }

// Here the arguments come to main, which hands them on itself.
std::vector<std::string> launch_arguments() { return {}; }

}  // namespace quorvel::platform
