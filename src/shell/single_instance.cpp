#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quorvel::shell {

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr char kAck = 'A';

using Clock = std::chrono::steady_clock;

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  for (;;) {
    int ready = ::poll(&entry, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (entry.revents & events) != 0;
  }
}

int listen_on(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Only the holder of the lock gets here, so whatever socket file exists is stale.
  ::unlink(address->sun_path);
  mode_t old_mask = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the launch to the running instance; true once it acknowledged.
bool hand_over(const std::filesystem::path& path, const std::string& message, Clock::time_point deadline) {
  auto address = socket_address(path);
  if (!address) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool acknowledged = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
    std::size_t sent = 0;
    while (sent < message.size()) {
      ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char reply = 0;
    if (sent == message.size() && wait_for(fd, POLLIN, remaining_ms(deadline)) && ::read(fd, &reply, 1) == 1) {
      acknowledged = reply == kAck;
    }
  }
  ::close(fd);
  return acknowledged;
}

}  // namespace

std::optional<InstancePaths> instance_paths(std::string_view identifier,
                                            const std::optional<std::filesystem::path>& fallback_dir) {
  std::filesystem::path dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  if (runtime != nullptr && *runtime == '/' && std::filesystem::is_directory(runtime, error)) {
    dir = runtime;
  } else if (fallback_dir) {
    std::filesystem::create_directories(*fallback_dir, error);
    if (!std::filesystem::is_directory(*fallback_dir, error)) return std::nullopt;
    dir = *fallback_dir;
  } else {
    return std::nullopt;
  }
  std::string name(identifier);
  return InstancePaths{dir / (name + ".lock"), dir / (name + ".sock")};
}

std::string encode_handover(const Handover& handover) {
  std::string message = handover.working_directory;
  for (const auto& argument : handover.arguments) message.append("|").append(argument);
  message.push_back('\0');
  return message;
}

Handover decode_handover(std::string_view message) {
  auto end = message.find('\0');
  if (end != std::string_view::npos) message = message.substr(0, end);
  Handover handover;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    auto bar = message.find('|', start);
    std::string piece(message.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (first) {
      handover.working_directory = std::move(piece);
      first = false;
    } else {
      handover.arguments.push_back(std::move(piece));
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return handover;
}

InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

InstanceGuard::~InstanceGuard() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::optional<Handover> InstanceGuard::accept_one(std::chrono::milliseconds read_timeout) {
  if (listen_fd_ < 0) return std::nullopt;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto deadline = Clock::now() + read_timeout;
  std::string message;
  char buffer[4096];
  bool complete = false;
  while (message.size() <= kMaxMessage && wait_for(fd, POLLIN, remaining_ms(deadline))) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    message.append(buffer, static_cast<std::size_t>(n));
    if (message.find('\0') != std::string::npos) {
      complete = true;
      break;
    }
  }
  std::optional<Handover> handover;
  if (complete) {
    handover = decode_handover(message);
    ::send(fd, &kAck, 1, MSG_NOSIGNAL);
  }
  ::close(fd);
  return handover;
}

Claim claim_single_instance(const InstancePaths& paths, const Handover& launch, std::chrono::milliseconds retry_window) {
  int lock_fd = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    return Claim{Claim::Outcome::Unreachable, nullptr,
                 std::string("the instance lock could not be opened: ") + std::strerror(errno)};
  }
  const std::string message = encode_handover(launch);
  const auto deadline = Clock::now() + retry_window;
  for (;;) {
    // The kernel drops the lock with its holder, so a free lock means no instance runs.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      return Claim{Claim::Outcome::Running,
                   std::make_unique<InstanceGuard>(lock_fd, listen_on(paths.socket), paths.socket), {}};
    }
    if (hand_over(paths.socket, message, deadline)) {
      ::close(lock_fd);
      return Claim{Claim::Outcome::HandedOver, nullptr, {}};
    }
    if (Clock::now() >= deadline) {
      ::close(lock_fd);
      return Claim{Claim::Outcome::Unreachable, nullptr, "another instance is running and does not answer"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace quorvel::shell
