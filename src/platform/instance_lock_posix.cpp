#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace quorvel::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

int fd_of(const SystemHandle& handle) { return static_cast<int>(handle.get()); }

}  // namespace

// ---- InstanceLock -------------------------------------------------------------------------------

std::expected<InstanceLock, std::error_code> InstanceLock::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return std::unexpected(last_error());
  return InstanceLock(SystemHandle(fd));
}

bool InstanceLock::try_acquire() {
  // The kernel drops the lock with its holder, so a free lock means no instance runs.
  return handle_.valid() && ::flock(fd_of(handle_), LOCK_EX | LOCK_NB) == 0;
}

// ---- The private temporary folder ---------------------------------------------------------------

std::optional<std::filesystem::path> user_runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_directory(runtime, error)) return std::nullopt;
  return std::filesystem::path(runtime);
}

std::optional<std::filesystem::path> private_temp_folder(std::string_view identifier) {
  std::filesystem::path base = "/tmp";
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && tmpdir[0] == '/') base = tmpdir;
  const uid_t user = ::geteuid();
  const std::filesystem::path folder = base / (std::string(identifier) + "-" + std::to_string(user));

  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  // The folder is shared ground: anyone could have made it first. Opened without following a
  // link, then checked on the open folder itself, so nobody can swap it in between.
  const SystemHandle fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd_of(fd), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user) return std::nullopt;
  if ((st.st_mode & 077) != 0 && ::fchmod(fd_of(fd), 0700) != 0) return std::nullopt;
  return folder;
}

}  // namespace quorvel::platform
