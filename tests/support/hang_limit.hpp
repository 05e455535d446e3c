#pragma once
// How long a test waits for something it expects before it calls the wait a hang. Tests wait for
// the event itself; this bound only ends a wait that would never end, and it is generous because
// a loaded machine (or Wine starting a thread pool) can be slow by seconds.

#include <chrono>

namespace quorvel::test {

inline constexpr std::chrono::seconds kHangLimit{120};

}  // namespace quorvel::test
