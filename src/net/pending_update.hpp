#pragma once
// PendingUpdate: the managed state holding the one downloaded update that waits to be installed.
// Exactly one exists per process, empty at start-up; the shell (and the headless host) own it and
// commands find it in the command context.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "collection/json.hpp"
#include "platform/marked_lock.hpp"

namespace quorvel::net {

struct UpdateRelease {
  std::string version;
  // Whatever else the updater needs to install this release.
  collection::Json details;
};

struct DownloadedUpdate {
  UpdateRelease release;
  std::vector<std::uint8_t> package;  // whole, after its signature test
};

class PendingUpdate {
 public:
  // Puts the pair into the slot, dropping any earlier one. "Update state is unavailable" when the
  // lock carries the broken mark (the update is dropped then).
  std::expected<void, std::string> store(DownloadedUpdate update);
  // Takes the pair out, leaving the slot empty; nullopt when it was empty.
  std::expected<std::optional<DownloadedUpdate>, std::string> take();
  bool broken() const;

  // Marks the lock broken, as a holder that failed while holding it would.
  void mark_broken();

 private:
  platform::MarkedLock<std::optional<DownloadedUpdate>> slot_;
};

}  // namespace quorvel::net
