#pragma once
// A value behind a mutex that remembers when a holder failed while holding it. After such a
// failure the value may be half-changed, so the lock counts as broken from then on and nobody
// reads or writes the value again.

#include <exception>
#include <mutex>
#include <utility>

namespace quorvel::platform {

template <typename T>
class MarkedLock {
 public:
  MarkedLock() = default;
  explicit MarkedLock(T value) : value_(std::move(value)) {}
  MarkedLock(const MarkedLock&) = delete;
  MarkedLock& operator=(const MarkedLock&) = delete;

  // Runs `fn(value)` under the lock and answers true. Answers false without calling `fn` when the
  // lock is broken. An exception leaving `fn` marks the lock broken and is passed on.
  template <typename F>
  bool with(F&& fn) {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    try {
      std::forward<F>(fn)(value_);
    } catch (...) {
      broken_ = true;
      throw;
    }
    return true;
  }

  bool broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  bool broken_ = false;
};

}  // namespace quorvel::platform
