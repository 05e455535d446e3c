#include "platform/installer.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorvel::platform {

namespace {

std::error_code last_errno() { return {errno, std::generic_category()}; }

}  // namespace

// Linux packages are program files (self_exe.hpp); there is never an installer to start. The
// written installer is the same as on Windows, for the updater's tests.

std::optional<std::filesystem::path> installer_folder() { return std::nullopt; }

std::expected<HeldInstaller, std::error_code> HeldInstaller::write(const std::filesystem::path& parent,
                                                                   const std::filesystem::path& name,
                                                                   std::span<const std::uint8_t> bytes) {
  std::string pattern = (parent / "quorvel-update-XXXXXX").string();
  // Made 0700 by the system, under a name no one could have guessed.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_errno());
  const std::filesystem::path folder_path(pattern);
  SystemHandle folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(last_errno());
  SystemHandle file(::openat(static_cast<int>(folder.get()), name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!file.valid()) return std::unexpected(last_errno());
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(static_cast<int>(file.get()), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return std::unexpected(wrote < 0 ? last_errno() : std::make_error_code(std::errc::io_error));
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(static_cast<int>(file.get())) != 0) return std::unexpected(last_errno());
  return HeldInstaller(folder_path / name, std::move(folder), std::move(file));
}

}  // namespace quorvel::platform
