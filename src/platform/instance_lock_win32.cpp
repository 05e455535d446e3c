#include <windows.h>

#include "platform/path_text.hpp"
#include "platform/instance_lock.hpp"
#include "platform/win32_support.hpp"

// The Windows shell knows its running copy by a named mutex (platform/win32/instance_window.hpp);
// the lock file works here as on other systems.

namespace quorvel::platform {

using win32::raw;

// ---- InstanceLock -------------------------------------------------------------------------------

std::expected<InstanceLock, std::error_code> InstanceLock::open(const std::filesystem::path& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
  SystemHandle handle(reinterpret_cast<std::intptr_t>(file));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::unexpected(win32::last_error());
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  return InstanceLock(std::move(handle));
}

bool InstanceLock::try_acquire() {
  // The system drops the lock with its holder, so a free lock means no instance runs.
  if (!handle_.valid()) return false;
  OVERLAPPED at{};
  return ::LockFileEx(raw(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

// ---- Folders ------------------------------------------------------------------------------------

// Windows names no per-user runtime folder.
std::optional<std::filesystem::path> user_runtime_folder() { return std::nullopt; }

std::optional<std::filesystem::path> private_temp_folder(std::string_view identifier) {
  // The temporary folder is the user's own here (inside the local application data), not shared
  // ground as /tmp is.
  std::wstring base(MAX_PATH + 1, L'\0');
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  if (length == 0 || length >= base.size()) return std::nullopt;
  base.resize(length);
  const std::filesystem::path folder = std::filesystem::path(base) / path_from_text(identifier);
  if (::CreateDirectoryW(folder.c_str(), nullptr) == 0 && ::GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::nullopt;
  }
  return folder;
}

}  // namespace quorvel::platform
