#include "shell/single_instance.hpp"

#include <system_error>
#include <thread>

#include "platform/file.hpp"

namespace quorvel::shell {

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr char kAck = 'A';

using Clock = std::chrono::steady_clock;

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
  if (!connection->wait_readable(remaining(deadline))) return false;
  auto got = connection->receive(std::span<char>(&reply, 1));
  return got && *got == 1 && reply == kAck;
}

}  // namespace

std::optional<InstancePaths> instance_paths(std::string_view identifier,
                                            const std::optional<std::filesystem::path>& fallback_dir) {
  std::optional<std::filesystem::path> dir = platform::user_runtime_folder();
  // The fallback is the app data folder, which only its owner may enter.
  if (!dir && fallback_dir &&
      !platform::system_files().create_folders(*fallback_dir, platform::Links::kFollow, platform::FileAccess::kOwnerOnly)) {
    dir = *fallback_dir;
  }
  // With no folder of the desktop's, two copies would otherwise run side by side.
  if (!dir) dir = platform::private_temp_folder(identifier);
  if (!dir) return std::nullopt;
  std::string name(identifier);
  return InstancePaths{*dir / (name + ".lock"), *dir / (name + ".sock")};
}

InstanceGuard::InstanceGuard(platform::InstanceLock lock, std::optional<platform::LocalListener> listener)
    : lock_(std::move(lock)), listener_(std::move(listener)) {}

std::optional<Handover> InstanceGuard::accept_one(std::chrono::milliseconds read_timeout) {
  if (!listener_) return std::nullopt;
  auto connection = listener_->accept();
  if (!connection) return std::nullopt;
  auto deadline = Clock::now() + read_timeout;
  std::string message;
  char buffer[4096];
  bool complete = false;
  while (message.size() <= kMaxMessage && connection->wait_readable(remaining(deadline))) {
    auto got = connection->receive(buffer);
    if (!got || *got == 0) break;
    message.append(buffer, *got);
    if (message.find('\0') != std::string::npos) {
      complete = true;
      break;
    }
  }
  std::optional<Handover> handover;
  if (complete) {
    handover = decode_handover(message);
    connection->send_all(std::string_view(&kAck, 1));
  }
  return handover;
}

Claim claim_single_instance(const InstancePaths& paths, const Handover& launch, std::chrono::milliseconds retry_window) {
  auto lock = platform::InstanceLock::open(paths.lock);
  if (!lock) {
    return Claim{Claim::Outcome::Unreachable, nullptr,
                 "the instance lock could not be opened: " + lock.error().message()};
  }
  const std::string message = encode_handover(launch);
  const auto deadline = Clock::now() + retry_window;
  for (;;) {
    if (lock->try_acquire()) {
      std::optional<platform::LocalListener> listener;
      if (auto listening = platform::LocalListener::listen(paths.socket)) listener = std::move(*listening);
      return Claim{Claim::Outcome::Running, std::make_unique<InstanceGuard>(std::move(*lock), std::move(listener)), {}};
    }
    if (hand_over(paths.socket, message, deadline)) return Claim{Claim::Outcome::HandedOver, nullptr, {}};
    if (Clock::now() >= deadline) {
      return Claim{Claim::Outcome::Unreachable, nullptr, "another instance is running and does not answer"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace quorvel::shell
