#pragma once
// A handle the system gave us (a file descriptor, or a Windows HANDLE), closed with its owner.

#include <cstdint>
#include <system_error>
#include <utility>

namespace quorvel::platform {

class SystemHandle {
 public:
  explicit SystemHandle(std::intptr_t value = -1) : value_(value) {}
  SystemHandle(SystemHandle&& other) noexcept : value_(std::exchange(other.value_, -1)) {}
  SystemHandle& operator=(SystemHandle&& other) noexcept {
    if (this != &other) {
      close();
      value_ = std::exchange(other.value_, -1);
    }
    return *this;
  }
  SystemHandle(const SystemHandle&) = delete;
  SystemHandle& operator=(const SystemHandle&) = delete;
  ~SystemHandle() { close(); }

  std::intptr_t get() const { return value_; }
  bool valid() const { return value_ >= 0; }
  // Hands the handle to a new owner.
  std::intptr_t release() { return std::exchange(value_, -1); }
  // Closes now; the error is the system's report of a late failure (a write that did not reach the
  // disk). The handle is gone either way.
  std::error_code close();

 private:
  std::intptr_t value_;
};

}  // namespace quorvel::platform
