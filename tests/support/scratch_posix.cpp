/*
 * POSIX side of the scratch helpers: temporary folders, environment variables that are put back,
 * and named pipes with a timed call that can be released from one.
 */
#include "support/scratch.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <vector>

namespace quorvel::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in a null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate the pointer. An unset variable leaves
  // saved_ empty, unlike one set to "".
  if (const char* old = ::getenv(name_.c_str())) saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

void set_file_size(const std::filesystem::path& path, std::uintmax_t size) { std::filesystem::resize_file(path, size); }

void make_named_pipe(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}

bool ends_within(std::chrono::milliseconds limit, const std::filesystem::path& pipe, const std::function<void()>& call) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(limit) == std::future_status::ready) {
    // Rethrows what the call threw, as does the get() after a late end.
    done.get();
    return true;
  }
  // Release the reader: a writer that comes and goes gives it the end of the stream. Repeated,
  // since the reader may reopen or not have reached the pipe yet.
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    // With O_NONBLOCK the open fails at once when no reader has the pipe, so the loop tries again
    // after another 50 ms wait.
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  done.get();
  return false;
}

}  // namespace quorvel::test
