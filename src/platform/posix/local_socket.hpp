#pragma once
// A local stream socket, on which later launches reach the running copy of the program. Only
// systems with Unix sockets have this seam; Windows reaches the running copy through its message
// window (platform/win32/instance_window.hpp).

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/system_handle.hpp"

namespace quorvel::platform {

// One connection of a local stream socket.
class LocalConnection {
 public:
  static std::expected<LocalConnection, std::error_code> connect(const std::filesystem::path& path);

  // Sends every byte; a peer that went away is an error, never a signal.
  std::error_code send_all(std::string_view bytes);
  // Whether something can be received (or the peer closed) within the time.
  bool wait_readable(std::chrono::milliseconds timeout);
  // Up to into.size() bytes; 0 when the peer closed. Does not wait once wait_readable said yes.
  std::expected<std::size_t, std::error_code> receive(std::span<char> into);

 private:
  friend class LocalListener;
  explicit LocalConnection(SystemHandle handle) : handle_(std::move(handle)) {}
  SystemHandle handle_;
};

// A listening local stream socket, reachable by this user only; its socket file goes with it.
class LocalListener {
 public:
  // Listens at `path`. Whatever file is at that path is removed first: only the holder of the
  // instance lock listens, so it can only be left over from a crash.
  static std::expected<LocalListener, std::error_code> listen(const std::filesystem::path& path);
  LocalListener(LocalListener&& other) noexcept = default;
  LocalListener& operator=(LocalListener&& other) noexcept;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;
  ~LocalListener();

  // Takes one waiting connection without waiting; nullopt when none waits.
  std::optional<LocalConnection> accept();
  // What an event loop watches for waiting connections (a file descriptor here).
  int native_handle() const { return static_cast<int>(handle_.get()); }

 private:
  LocalListener(SystemHandle handle, std::filesystem::path path) : handle_(std::move(handle)), path_(std::move(path)) {}
  // Removes the socket file, once, by the owner of a live socket.
  void remove_socket_file();
  SystemHandle handle_;
  std::filesystem::path path_;
};

}  // namespace quorvel::platform
