#pragma once
// The lock by which one running copy of the program is known where copies meet through files, and
// the private folder that holds it (and the socket of platform/posix/local_socket.hpp) when the
// desktop names none.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/system_handle.hpp"

namespace quorvel::platform {

// An exclusive lock on a lock file, held until this object goes or the process ends.
class InstanceLock {
 public:
  // Opens (creating it readable by its owner only) the lock file; links are refused.
  static std::expected<InstanceLock, std::error_code> open(const std::filesystem::path& path);

  // Takes the lock without waiting; false while another process holds it.
  bool try_acquire();

 private:
  explicit InstanceLock(SystemHandle handle) : handle_(std::move(handle)) {}
  SystemHandle handle_;
};

// The desktop's per-user runtime folder, where the lock and the socket belong: $XDG_RUNTIME_DIR
// when it is an absolute path to a folder; nullopt otherwise.
std::optional<std::filesystem::path> user_runtime_folder();

// A folder of this user's own under the system's temporary folder, named after the identifier
// and the user: created private when missing, and used only when it is a real folder (not a
// link) that belongs to this user and nobody else may enter. nullopt when no such folder can be had.
std::optional<std::filesystem::path> private_temp_folder(std::string_view identifier);

}  // namespace quorvel::platform
