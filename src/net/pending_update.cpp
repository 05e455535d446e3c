/*
 * Keeps one downloaded update behind a marked lock; storing and taking both turn a refused access
 * into the same message.
 */
#include "net/pending_update.hpp"

namespace quorvel::net {

namespace {
constexpr const char* kUnavailable = "Update state is unavailable";

// A type of its own, so that mark_broken swallows no other exception.
struct HolderFailed {};
}  // namespace

std::expected<void, std::string> PendingUpdate::store(DownloadedUpdate update) {
  if (!slot_.with([&](std::optional<DownloadedUpdate>& slot) { slot = std::move(update); })) {
    return std::unexpected(kUnavailable);
  }
  return {};
}

std::expected<std::optional<DownloadedUpdate>, std::string> PendingUpdate::take() {
  std::optional<DownloadedUpdate> taken;
  // Swapping with an empty optional empties the slot; a moved-from optional would still count as
  // full.
  if (!slot_.with([&](std::optional<DownloadedUpdate>& slot) { taken.swap(slot); })) {
    return std::unexpected(kUnavailable);
  }
  return taken;
}

bool PendingUpdate::broken() const { return slot_.broken(); }

void PendingUpdate::mark_broken() {
  try {
    slot_.with([](std::optional<DownloadedUpdate>&) { throw HolderFailed{}; });
  } catch (const HolderFailed&) {
    // The mark is what was wanted.
  }
}

}  // namespace quorvel::net
