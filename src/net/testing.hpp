#pragma once
// Settings that only tests change. The program never calls these.

#include <chrono>

namespace quorvel::net::testing {

// Puts `limit` in place of the 35 seconds of every HTTP time limit (connect, stall, total); a zero
// limit restores 35 seconds.
void set_base_time_limit(std::chrono::milliseconds limit);
std::chrono::milliseconds base_time_limit();

// Makes the next build_http_client fail, as when the network library cannot start.
void break_next_client_build();
bool take_broken_client_build();

// Makes the next encryption task on the blocking pool end abnormally, as a crashed worker would.
void break_next_encryption_worker();
bool take_broken_encryption_worker();

// Sets the base time limit for the life of the object.
class ScopedTimeLimit {
 public:
  explicit ScopedTimeLimit(std::chrono::milliseconds limit) { set_base_time_limit(limit); }
  ~ScopedTimeLimit() { set_base_time_limit(std::chrono::milliseconds{0}); }
  ScopedTimeLimit(const ScopedTimeLimit&) = delete;
  ScopedTimeLimit& operator=(const ScopedTimeLimit&) = delete;
};

}  // namespace quorvel::net::testing
