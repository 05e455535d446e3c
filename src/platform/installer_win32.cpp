#include "platform/installer.hpp"

#include <windows.h>

#include <algorithm>
#include <random>
#include <string_view>
#include <vector>

#include "platform/wide_text.hpp"
#include "platform/win32_support.hpp"

namespace quorvel::platform {

namespace {

using win32::owned;
using win32::raw;

// Sixteen letters and digits from the system's random source.
std::wstring unpredictable_name() {
  static constexpr std::wstring_view kCharacters = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kCharacters.size() - 1);
  std::wstring name = L"quorvel-update-";
  for (int i = 0; i < 16; ++i) name += kCharacters[pick(random)];
  return name;
}

// What the handle is open on: a plain folder or file (not a link or junction put in its place),
// and which one.
std::expected<BY_HANDLE_FILE_INFORMATION, std::error_code> identity_of(const SystemHandle& handle, bool folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(raw(handle), &info)) return std::unexpected(win32::last_error());
  const bool is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || is_folder != folder) {
    return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
  }
  return info;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

std::error_code write_all(const SystemHandle& file, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    DWORD wrote = 0;
    if (!::WriteFile(raw(file), bytes.data() + done, chunk, &wrote, nullptr)) return win32::last_error();
    if (wrote == 0) return std::make_error_code(std::errc::io_error);
    done += wrote;
  }
  return ::FlushFileBuffers(raw(file)) ? std::error_code() : win32::last_error();
}

// Whether the file holds exactly `bytes`, read from its start through `file`.
std::error_code holds(const SystemHandle& file, std::span<const std::uint8_t> bytes) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(raw(file), &size)) return win32::last_error();
  if (static_cast<std::uint64_t>(size.QuadPart) != bytes.size()) return std::make_error_code(std::errc::io_error);
  std::vector<std::uint8_t> buffer(1 << 20);
  for (std::size_t done = 0; done < bytes.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size() - done, buffer.size()));
    DWORD read = 0;
    if (!::ReadFile(raw(file), buffer.data(), chunk, &read, nullptr)) return win32::last_error();
    if (read == 0 || !std::equal(buffer.begin(), buffer.begin() + read, bytes.begin() + static_cast<std::ptrdiff_t>(done))) {
      return std::make_error_code(std::errc::io_error);
    }
    done += read;
  }
  return {};
}

}  // namespace

std::optional<std::filesystem::path> installer_folder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, length));
}

std::expected<HeldInstaller, std::error_code> HeldInstaller::write(const std::filesystem::path& parent,
                                                                   const std::filesystem::path& name,
                                                                   std::span<const std::uint8_t> bytes) {
  // A new folder only: a name that is taken is never used, another is tried.
  std::filesystem::path folder_path;
  for (int attempt = 0;; ++attempt) {
    folder_path = parent / unpredictable_name();
    if (::CreateDirectoryW(folder_path.c_str(), nullptr)) break;
    if (::GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) return std::unexpected(win32::last_error());
  }
  // Held without delete sharing from here on: the folder cannot be renamed or removed, and a
  // junction put in its place before this open is seen as one.
  SystemHandle folder = owned(::CreateFileW(folder_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) return std::unexpected(win32::last_error());
  if (auto checked = identity_of(folder, true); !checked) return std::unexpected(checked.error());

  // Written with no sharing at all. The system starts a program only from a file that no handle
  // may write, so the writing handle goes and a reading one that shares neither writing nor
  // deleting takes its place; what the file holds then is checked through that handle, so that a
  // change in between cannot reach the start.
  const std::filesystem::path path = folder_path / name;
  BY_HANDLE_FILE_INFORMATION written{};
  {
    SystemHandle writing =
        owned(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writing.valid()) return std::unexpected(win32::last_error());
    if (auto error = write_all(writing, bytes)) return std::unexpected(error);
    auto info = identity_of(writing, false);
    if (!info) return std::unexpected(info.error());
    written = *info;
  }
  SystemHandle file = owned(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return std::unexpected(win32::last_error());
  auto held = identity_of(file, false);
  if (!held) return std::unexpected(held.error());
  if (!same_file(*held, written)) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
  if (auto error = holds(file, bytes)) return std::unexpected(error);
  return HeldInstaller(path, std::move(folder), std::move(file));
}

std::error_code start_installer(const HeldInstaller& installer, std::span<const std::string> arguments) {
  std::vector<std::wstring> wide_arguments;
  for (const std::string& argument : arguments) wide_arguments.push_back(widen(argument));
  std::wstring line = win32::command_line(installer.path().native(), wide_arguments);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The installer outlives this process and inherits none of its handles.
  if (!CreateProcessW(installer.path().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return win32::last_error();
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace quorvel::platform
