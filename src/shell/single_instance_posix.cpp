/*
 * Settles whether a launch becomes the running instance or passes its working directory and
 * arguments to the one that runs. The claim loop tries the lock, then the socket, until one
 * succeeds or the retry window ends. The winner's guard keeps lock, listener and handler together;
 * when the listening socket is ready, accept_one reads one message and answers with the byte
 * hand_over waits for.
 */
#include "shell/single_instance.hpp"

#include <system_error>
#include <thread>

#include "collection/utf8.hpp"
#include "platform/file.hpp"
#include "platform/instance_lock.hpp"
#include "platform/posix/local_socket.hpp"

namespace quorvel::shell {

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr char kAck = 'A';

using Clock = std::chrono::steady_clock;

// Never negative: a passed deadline gives 0, and so does a remainder under one millisecond.
std::chrono::milliseconds remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

// Sends the launch to the running instance; true once it acknowledged.
bool hand_over(const std::filesystem::path& path, const std::string& message, Clock::time_point deadline) {
  auto connection = platform::LocalConnection::connect(path);
  if (!connection) return false;
  if (connection->send_all(message)) return false;
  char reply = 0;
  // A completed send is not enough, only the reply byte counts; this wait may use up the rest of
  // the retry window.
  if (!connection->wait_readable(remaining(deadline))) return false;
  auto got = connection->receive(std::span<char>(&reply, 1));
  return got && *got == 1 && reply == kAck;
}

}  // namespace

struct InstanceGuard::Held {
  // Declared first so that it goes last: the socket file is removed while the lock is still held.
  platform::InstanceLock lock;
  std::optional<platform::LocalListener> listener;
  HandoverHandler handler;
};

InstanceGuard::InstanceGuard(std::unique_ptr<Held> held) : held_(std::move(held)) {}

InstanceGuard::~InstanceGuard() = default;

int InstanceGuard::listen_fd() const { return held_->listener ? held_->listener->native_handle() : -1; }

bool InstanceGuard::accept_one(std::chrono::milliseconds read_timeout) {
  if (!held_->listener) return false;
  auto connection = held_->listener->accept();
  if (!connection) return false;
  auto deadline = Clock::now() + read_timeout;
  std::string message;
  char buffer[4096];
  bool complete = false;
  // The size is tested before each read, so 65536 bytes already held still admit one more buffer,
  // 69632 in all.
  while (message.size() <= kMaxMessage && connection->wait_readable(remaining(deadline))) {
    auto got = connection->receive(buffer);
    if (!got || *got == 0) break;
    message.append(buffer, *got);
    if (message.find('\0') != std::string::npos) {
      complete = true;
      break;
    }
  }
  // Without a zero byte nothing is acknowledged, so the sender's hand_over fails and its loop
  // retries or gives up.
  if (!complete) return false;
  const Handover handover = decode_handover(message);
  // Sent before the handler runs, so the later launch does not wait for the handler's work.
  connection->send_all(std::string_view(&kAck, 1));
  if (held_->handler) held_->handler(handover);
  return true;
}

Claim claim_single_instance(const InstanceSettings& settings, const Handover& launch, HandoverHandler handler) {
  const InstancePaths& paths = settings.paths;
  auto lock = platform::InstanceLock::open(paths.lock);
  if (!lock) {
    return Claim{Claim::Outcome::Unreachable, nullptr,
                 "the instance lock could not be opened: " + lock.error().message()};
  }
  const std::string message = encode_handover(launch);
  const auto deadline = Clock::now() + settings.retry_window;
  for (;;) {
    // Tried first in each round, so that this launch takes over once the old instance has released
    // the lock.
    if (lock->try_acquire()) {
      std::optional<platform::LocalListener> listener;
      // Failure to listen is not fatal: the launch still runs, with listen_fd() at -1.
      if (auto listening = platform::LocalListener::listen(paths.socket)) listener = std::move(*listening);
      auto held = std::make_unique<InstanceGuard::Held>(
          InstanceGuard::Held{std::move(*lock), std::move(listener), std::move(handler)});
      return Claim{Claim::Outcome::Running, std::make_unique<InstanceGuard>(std::move(held)), {}};
    }
    if (hand_over(paths.socket, message, deadline)) return Claim{Claim::Outcome::HandedOver, nullptr, {}};
    // Tested after both attempts, so even a zero retry window gives each of them one try.
    if (Clock::now() >= deadline) {
      return Claim{Claim::Outcome::Unreachable, nullptr, "another instance is running and does not answer"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Handover this_launch(int argc, char** argv) {
  Handover launch;
  if (auto folder = platform::current_folder()) {
    std::string cwd = folder->string();
    if (collection::is_valid_utf8(cwd)) launch.working_directory = std::move(cwd);
  }
  for (int i = 0; i < argc; ++i) launch.arguments.emplace_back(argv[i]);
  return launch;
}

}  // namespace quorvel::shell
