#pragma once
// How a running copy is found and reached on Windows: a named mutex that the system drops with its
// last holder, and an invisible message window, found by its class and title, that receives one
// copy-data message from a later launch. A seam only Windows has: other systems meet through a lock
// file and a local socket (instance_lock.hpp, posix/local_socket.hpp).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_handle.hpp"

namespace quorvel::platform {

// A system-wide mutex known by its name, held until this object goes or the process ends.
class NamedMutex {
 public:
  // Creates the mutex, or opens it when another process made it first (then existed() is true).
  // nullopt when the system refused it; last_system_error() says why.
  static std::optional<NamedMutex> create(std::string_view name);

  bool existed() const { return existed_; }

 private:
  NamedMutex(SystemHandle handle, bool existed) : handle_(std::move(handle)), existed_(existed) {}
  SystemHandle handle_;
  bool existed_;
};

// A window that is never shown or activated and has no size: it is there to be found by its name
// and to receive copy-data messages, on the thread that opened it, through that thread's event loop.
class MessageWindow {
 public:
  // Gets each copy-data message's identifier and bytes; answers whether it was handled.
  using Receiver = std::function<bool(std::uint64_t id, std::string_view data)>;

  explicit MessageWindow(Receiver receiver);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Registers a window class called `name` and opens the window, titled `name` too. false when the
  // system refused either; last_system_error() says why.
  bool open(std::string_view name);

 private:
  Receiver receiver_;
  void* window_ = nullptr;  // the system's window handle
  std::wstring class_name_;  // set once the class is registered
};

// Finds the message window called `name` (class and title), allows its process to bring a window to
// the foreground, and sends it one copy-data message, waiting at most `limit` for a receiver that
// does not answer. false when there is no such window.
bool send_copy_data(std::string_view name, std::uint64_t id, std::string_view data, std::chrono::milliseconds limit);

// This launch's arguments as the system gives them (its command line, split by the system's rule),
// the program's path first, as UTF-8 (an unpaired surrogate becomes U+FFFD).
std::vector<std::string> launch_arguments();

}  // namespace quorvel::platform
