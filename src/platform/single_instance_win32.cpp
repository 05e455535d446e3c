#include <windows.h>

#include "platform/path_text.hpp"
#include "platform/single_instance.hpp"
#include "platform/win32_support.hpp"

// On Windows a running copy is found by its named mutex and reached through its message window,
// which belong to the Windows shell; the lock file works as on other systems, while local stream
// sockets are not offered here and every attempt to use one fails as not supported.

namespace quorvel::platform {

namespace {

HANDLE raw(const SystemHandle& handle) { return reinterpret_cast<HANDLE>(handle.get()); }

std::error_code not_supported() { return std::make_error_code(std::errc::not_supported); }

}  // namespace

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

// ---- LocalConnection ----------------------------------------------------------------------------

std::expected<LocalConnection, std::error_code> LocalConnection::connect(const std::filesystem::path&) {
  return std::unexpected(not_supported());
}

std::error_code LocalConnection::send_all(std::string_view) { return not_supported(); }

bool LocalConnection::wait_readable(std::chrono::milliseconds) { return false; }

std::expected<std::size_t, std::error_code> LocalConnection::receive(std::span<char>) {
  return std::unexpected(not_supported());
}

// ---- LocalListener ------------------------------------------------------------------------------

std::expected<LocalListener, std::error_code> LocalListener::listen(const std::filesystem::path&) {
  return std::unexpected(not_supported());
}

void LocalListener::remove_socket_file() { handle_ = SystemHandle(); }

LocalListener& LocalListener::operator=(LocalListener&& other) noexcept {
  if (this != &other) {
    handle_ = std::move(other.handle_);
    path_ = std::move(other.path_);
  }
  return *this;
}

LocalListener::~LocalListener() { remove_socket_file(); }

std::optional<LocalConnection> LocalListener::accept() { return std::nullopt; }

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
