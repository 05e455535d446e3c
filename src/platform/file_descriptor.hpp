#pragma once
// An open file descriptor that is closed on every way out of its scope.

#include <unistd.h>

namespace quorvel::platform {

class FileGuard {
 public:
  explicit FileGuard(int fd) : fd_(fd) {}
  ~FileGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace quorvel::platform
