#pragma once
// For the POSIX bodies only: an open file descriptor that is closed on every way out of its scope.

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quorvel::platform {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Hands the descriptor to a new owner.
  int release() { return std::exchange(fd_, -1); }
  // Closes now; the error is the system's report of a late failure. The descriptor is gone either way.
  std::error_code close() {
    if (fd_ < 0) return {};
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
  }

 private:
  int fd_;
};

}  // namespace quorvel::platform
