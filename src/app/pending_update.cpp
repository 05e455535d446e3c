/*
 * Holds at most one downloaded update between the command that stores it and the one that takes
 * it, with a mutex around every access to the slot and the broken flag.
 */
#include "app/pending_update.hpp"

namespace quorvel::app {

namespace {
constexpr const char* kUnavailable = "Update state is unavailable";
}

std::expected<void, std::string> PendingUpdate::store(DownloadedUpdate update) {
  std::lock_guard lock(mutex_);
  if (broken_) return std::unexpected(kUnavailable);
  try {
    slot_ = std::move(update);
  } catch (...) {
    // A throwing move may leave the slot half assigned, so later store and take calls are refused.
    broken_ = true;
    throw;
  }
  return {};
}

std::expected<std::optional<DownloadedUpdate>, std::string> PendingUpdate::take() {
  std::lock_guard lock(mutex_);
  if (broken_) return std::unexpected(kUnavailable);
  std::optional<DownloadedUpdate> taken;
  // Swapping empties the slot, so a second take gives nullopt.
  taken.swap(slot_);
  return taken;
}

bool PendingUpdate::broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

void PendingUpdate::mark_broken() {
  std::lock_guard lock(mutex_);
  broken_ = true;
}

PendingUpdate* find_pending_update(platform::AppHandle* app) {
  // The cast also gives null for a null handle.
  auto* managed = dynamic_cast<ManagedState*>(app);
  return managed != nullptr ? &managed->pending_update() : nullptr;
}

}  // namespace quorvel::app
