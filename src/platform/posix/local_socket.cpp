/*
 * Carries bytes between processes over a Unix stream socket named by a file path. A listener binds
 * the path and hands out a LocalConnection for each accepted client, while connect makes the same
 * type from the client's side. Both sides then share send_all, wait_readable and receive, which go
 * on after an interrupting signal. The listener also owns its socket file and removes it when it
 * is destroyed or assigned over.
 */
#include "platform/posix/local_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quorvel::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

int fd_of(const SystemHandle& handle) { return static_cast<int>(handle.get()); }

std::expected<sockaddr_un, std::error_code> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // Equal length is refused too, as the copy below includes the ending null: a 108-byte sun_path
  // takes at most 107 bytes of path.
  if (text.size() >= sizeof address.sun_path) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace

// ---- LocalConnection ----------------------------------------------------------------------------

std::expected<LocalConnection, std::error_code> LocalConnection::connect(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  SystemHandle fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(last_error());
  if (::connect(fd_of(fd), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return std::unexpected(last_error());
  }
  return LocalConnection(std::move(fd));
}

std::error_code LocalConnection::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_of(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return last_error();
    if (sent == 0) return std::make_error_code(std::errc::connection_aborted);
    // The kernel may take only part: if 4 of 10 bytes went, the next round sends the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

bool LocalConnection::wait_readable(std::chrono::milliseconds timeout) {
  // A fixed deadline keeps repeated signals from stretching the wait, since each retry polls only
  // for what is left.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd entry{fd_of(handle_), POLLIN, 0};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped because poll takes a negative timeout as no limit.
    const int ready = ::poll(&entry, 1, left.count() < 0 ? 0 : static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up counts as readable, so that the caller goes on to receive and learns of the close
    // from its 0.
    return ready > 0 && (entry.revents & (POLLIN | POLLHUP)) != 0;
  }
}

std::expected<std::size_t, std::error_code> LocalConnection::receive(std::span<char> into) {
  for (;;) {
    const ssize_t got = ::recv(fd_of(handle_), into.data(), into.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// ---- LocalListener ------------------------------------------------------------------------------

std::expected<LocalListener, std::error_code> LocalListener::listen(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  // Non-blocking, so that accept returns at once when no client waits.
  SystemHandle fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return std::unexpected(last_error());
  ::unlink(address->sun_path);
  // The socket file is made owner-only from the start; a later chmod would leave a window.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(fd_of(fd), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  // Kept before the later calls, which could overwrite errno.
  const std::error_code bind_error = bound == 0 ? std::error_code() : last_error();
  ::umask(old_mask);
  if (bind_error) return std::unexpected(bind_error);
  if (::listen(fd_of(fd), 16) != 0) {
    const std::error_code error = last_error();
    ::unlink(address->sun_path);
    return std::unexpected(error);
  }
  return LocalListener(std::move(fd), path);
}

void LocalListener::remove_socket_file() {
  // A valid handle stands for ownership of the file; without one the path is left alone.
  if (handle_.valid()) {
    handle_ = SystemHandle();
    ::unlink(path_.c_str());
  }
}

LocalListener& LocalListener::operator=(LocalListener&& other) noexcept {
  if (this != &other) {
    // Must come first: path_ is about to be overwritten, and the old file's name with it.
    remove_socket_file();
    handle_ = std::move(other.handle_);
    path_ = std::move(other.path_);
  }
  return *this;
}

LocalListener::~LocalListener() { remove_socket_file(); }

std::optional<LocalConnection> LocalListener::accept() {
  if (!handle_.valid()) return std::nullopt;
  for (;;) {
    // The listener's non-blocking mode does not pass to the new connection, whose send and receive
    // therefore block.
    const int fd = ::accept4(fd_of(handle_), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return LocalConnection(SystemHandle(fd));
    // No waiting client and a real failure both end here, and the caller cannot tell them apart.
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace quorvel::platform
