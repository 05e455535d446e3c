#include "platform/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_descriptor.hpp"

namespace quorvel::platform {

std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t cap) {
  FileGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(ReadFailure::unavailable);
  }
  // The size may change under us: read one byte past the cap to tell "too large" from "exactly the
  // cap", and never trust st_size for more than the first allocation.
  const std::size_t limit = cap + 1;
  std::string bytes;
  bytes.reserve(std::min(limit, static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1));
  std::size_t chunk = 65536;
  while (bytes.size() < limit) {
    const std::size_t want = std::min(chunk, limit - bytes.size());
    const std::size_t start = bytes.size();
    bytes.resize(start + want);
    const ssize_t got = ::read(fd.get(), bytes.data() + start, want);
    if (got < 0) {
      bytes.resize(start);
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure::failed);
    }
    bytes.resize(start + static_cast<std::size_t>(got));
    if (got == 0) break;
    chunk = std::min<std::size_t>(chunk * 2, std::size_t{1} << 22);
  }
  if (bytes.size() > cap) return std::unexpected(ReadFailure::too_large);
  return bytes;
}

}  // namespace quorvel::platform
