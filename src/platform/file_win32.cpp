#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/system_handle.hpp"
#include "platform/win32_support.hpp"

// Paths reach the system as wide text (path::c_str() is UTF-16 here). Who may read a new file is
// left to the folder it is made in: the app data folder lies in the user's own profile, whose
// permissions its files inherit, and the game's folders are the game's.

namespace quorvel::platform {

namespace {

using win32::last_error;

// 100-nanosecond steps from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;

// Others may read, write, rename and delete a file while we have it open, as the game expects.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

using win32::owned;
using win32::raw;

std::uint64_t join(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

void set_time(FileInfo& info, std::int64_t ticks_since_1601) {
  const std::int64_t ticks = ticks_since_1601 - kUnixEpochTicks;
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  info.modified_seconds = seconds;
  info.modified_nanoseconds = static_cast<std::uint32_t>(rest * 100);
}

// Symbolic links and junctions name another file; other reparse points (files kept in the cloud,
// deduplicated files) are the file itself.
bool is_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

FileKind kind_of(DWORD attributes, DWORD reparse_tag) {
  if (is_link(attributes, reparse_tag)) return FileKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kFolder;
  return FileKind::kRegular;
}

std::expected<FileInfo, std::error_code> info_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION found{};
  // An unknown type is an error only when the call says so.
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    // A console, a pipe or a device such as NUL: no file of a folder.
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return std::unexpected(last_error());
    return FileInfo{};
  }
  if (!::GetFileInformationByHandle(handle, &found)) return std::unexpected(last_error());
  DWORD tag = 0;
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag_info, sizeof tag_info)) {
      tag = tag_info.ReparseTag;
    }
  }
  FileInfo info;
  info.kind = kind_of(found.dwFileAttributes, tag);
  info.size = join(found.nFileSizeHigh, found.nFileSizeLow);
  set_time(info, static_cast<std::int64_t>(join(found.ftLastWriteTime.dwHighDateTime, found.ftLastWriteTime.dwLowDateTime)));
  info.device = found.dwVolumeSerialNumber;
  info.inode = join(found.nFileIndexHigh, found.nFileIndexLow);
  return info;
}

// Opens with `flags`; with Links::kRefuse a link itself is opened and then refused, as a
// no-follow open refuses it elsewhere.
std::expected<SystemHandle, std::error_code> open_handle(const std::filesystem::path& path, DWORD access,
                                                         DWORD disposition, DWORD flags, Links links) {
  if (links == Links::kRefuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  SystemHandle handle = owned(::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr));
  if (!handle.valid()) return std::unexpected(last_error());
  if (links == Links::kRefuse) {
    auto info = info_of(raw(handle));
    if (!info) return std::unexpected(info.error());
    if (info->kind == FileKind::kLink) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  return handle;
}

DWORD chunk_size(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
}

class WindowsFile final : public OpenFile {
 public:
  WindowsFile(SystemHandle handle, bool appending) : handle_(std::move(handle)), appending_(appending) {}

  std::expected<std::size_t, std::error_code> read(std::span<char> into) override {
    DWORD got = 0;
    if (!::ReadFile(raw(handle_), into.data(), chunk_size(into.size()), &got, nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
      return std::unexpected(last_error());
    }
    return got;
  }

  std::expected<std::size_t, std::error_code> read_at(std::span<char> into, std::uint64_t offset) override {
    // A read at an offset moves a synchronous handle's position; it is put back afterwards.
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(raw(handle_), LARGE_INTEGER{}, &position, FILE_CURRENT)) return std::unexpected(last_error());
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const BOOL read = ::ReadFile(raw(handle_), into.data(), chunk_size(into.size()), &got, &at);
    const DWORD error = read ? ERROR_SUCCESS : ::GetLastError();
    ::SetFilePointerEx(raw(handle_), position, nullptr, FILE_BEGIN);
    if (!read && error != ERROR_HANDLE_EOF) return std::unexpected(win32::error_from(error));
    return read ? got : 0;
  }

  std::expected<std::size_t, std::error_code> write(std::string_view bytes) override {
    // An offset of all ones writes at the end of the file, wherever another writer has put it.
    OVERLAPPED at_end{};
    at_end.Offset = 0xFFFFFFFF;
    at_end.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    if (!::WriteFile(raw(handle_), bytes.data(), chunk_size(bytes.size()), &written, appending_ ? &at_end : nullptr)) {
      return std::unexpected(last_error());
    }
    return written;
  }

  std::error_code flush() override { return ::FlushFileBuffers(raw(handle_)) ? std::error_code() : last_error(); }

  std::error_code truncate(std::uint64_t length) override {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFileInformationByHandle(raw(handle_), FileEndOfFileInfo, &end, sizeof end) ? std::error_code()
                                                                                            : last_error();
  }

  std::expected<FileInfo, std::error_code> info() override { return info_of(raw(handle_)); }

  std::error_code close() override { return handle_.close(); }

 private:
  SystemHandle handle_;
  bool appending_;
};

// The directory entry form with the file id, so that an entry carries the same identity as status().
std::expected<std::vector<FolderEntry>, std::error_code> read_entries(HANDLE folder, std::uint64_t device) {
  std::vector<FolderEntry> entries;
  // The records hold 64-bit members: the buffer is aligned for them.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  bool first = true;
  for (;;) {
    const auto kind = first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
    first = false;
    if (!::GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) return entries;
      return std::unexpected(last_error());
    }
    const auto* bytes = reinterpret_cast<const char*>(buffer.data());
    for (std::size_t at = 0;;) {
      const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
      const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        // A reparse point's tag stands where the extended attributes' size would.
        const DWORD tag = (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? record->EaSize : 0;
        FileInfo info;
        info.kind = kind_of(record->FileAttributes, tag);
        info.size = static_cast<std::uint64_t>(record->EndOfFile.QuadPart);
        set_time(info, record->LastWriteTime.QuadPart);
        info.device = device;
        info.inode = static_cast<std::uint64_t>(record->FileId.QuadPart);
        entries.push_back(FolderEntry{std::filesystem::path(name), info});
      }
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
  }
}

// Opens the entry `name` of the open folder `root` itself, a link or junction there included:
// the system finds it in that folder whatever the folder's path names meanwhile. Gives the Windows
// error number on failure.
std::expected<SystemHandle, unsigned long> open_in(HANDLE root, const std::filesystem::path& name, ACCESS_MASK access,
                                                   ULONG share, ULONG disposition, ULONG options) {
  const std::wstring& text = name.native();
  // One entry of the folder, never a path that leaves it.
  if (text.empty() || text == L"." || text == L".." || text.find_first_of(L"\\/") != std::wstring::npos) {
    return std::unexpected(static_cast<unsigned long>(ERROR_INVALID_NAME));
  }
  const std::size_t bytes = text.size() * sizeof(wchar_t);
  if (bytes > std::numeric_limits<USHORT>::max()) return std::unexpected(static_cast<unsigned long>(ERROR_FILENAME_EXCED_RANGE));
  UNICODE_STRING unicode{static_cast<USHORT>(bytes), static_cast<USHORT>(bytes), const_cast<wchar_t*>(text.data())};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status =
      ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                     options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT,
                     nullptr, 0);
  if (status < 0) return std::unexpected(::RtlNtStatusToDosError(status));
  return owned(handle);
}

// Marks the open file or folder for removal, which happens as its last handle closes.
std::error_code remove_through(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) ? std::error_code()
                                                                                                      : last_error();
}

// A folder opened with FILE_FLAG_OPEN_REPARSE_POINT, in which every entry is opened through its
// handle and removed through the entry's own handle, so that no link is ever followed.
class WindowsFolder final : public OpenFolder {
 public:
  explicit WindowsFolder(SystemHandle handle) : handle_(std::move(handle)) {}

  // The folder's handle when it holds a folder that is no link; else the reason it does not.
  static std::expected<std::unique_ptr<OpenFolder>, std::error_code> checked(SystemHandle handle) {
    auto info = info_of(raw(handle));
    if (!info) return std::unexpected(info.error());
    if (info->kind == FileKind::kLink) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    if (info->kind != FileKind::kFolder) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    return std::make_unique<WindowsFolder>(std::move(handle));
  }

  std::expected<FileInfo, std::error_code> info() override { return info_of(raw(handle_)); }

  std::expected<std::vector<FolderEntry>, std::error_code> list() override {
    auto info = info_of(raw(handle_));
    if (!info) return std::unexpected(info.error());
    return read_entries(raw(handle_), info->device);
  }

  std::expected<FileInfo, std::error_code> status(const std::filesystem::path& name) override {
    auto entry = open_in(raw(handle_), name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
    if (!entry) return std::unexpected(win32::error_from(entry.error()));
    return info_of(raw(*entry));
  }

  std::expected<std::unique_ptr<OpenFolder>, std::error_code> open_folder(const std::filesystem::path& name) override {
    auto inner = open_in(raw(handle_), name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE, kShareAll,
                         FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!inner) return std::unexpected(win32::error_from(inner.error()));
    return checked(std::move(*inner));
  }

  std::expected<std::unique_ptr<OpenFile>, std::error_code> create_beside(const std::filesystem::path& name, FileAccess,
                                                                         std::filesystem::path& created) override {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path candidate = temporary_name(name).filename();
      auto file = open_in(raw(handle_), candidate, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE,
                          FILE_NON_DIRECTORY_FILE);
      if (file) {
        created = candidate;
        return std::make_unique<WindowsFile>(std::move(*file), false);
      }
      if (file.error() != ERROR_FILE_EXISTS && file.error() != ERROR_ALREADY_EXISTS) {
        return std::unexpected(win32::error_from(file.error()));
      }
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
  }

  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    const std::wstring& target = to.native();
    if (target.empty() || target.find_first_of(L"\\/") != std::wstring::npos) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    // The new name is taken in this folder too: RootDirectory names it. The system's own call, since
    // Wine's SetFileInformationByHandle takes the name for a path from the working folder.
    std::vector<std::uint64_t> buffer(
        (sizeof(FILE_RENAME_INFORMATION) + target.size() * sizeof(wchar_t)) / sizeof(std::uint64_t) + 1);
    auto* rename_info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename_info->ReplaceIfExists = TRUE;
    rename_info->RootDirectory = raw(handle_);
    rename_info->FileNameLength = static_cast<ULONG>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename_info->FileName);
    const auto size = static_cast<ULONG>(buffer.size() * sizeof(std::uint64_t));
    // As Files::rename: a reader holding the old file refuses the move for a moment.
    return win32::retry_while_held([&]() -> unsigned long {
      auto entry = open_in(raw(handle_), from, DELETE, kShareAll, FILE_OPEN, 0);
      if (!entry) return entry.error();
      IO_STATUS_BLOCK io{};
      const NTSTATUS status = ::NtSetInformationFile(raw(*entry), &io, rename_info, size, FileRenameInformation);
      return status < 0 ? ::RtlNtStatusToDosError(status) : ERROR_SUCCESS;
    });
  }

  std::error_code remove(const std::filesystem::path& name) override {
    auto entry = open_in(raw(handle_), name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
    if (!entry) return win32::error_from(entry.error());
    auto info = info_of(raw(*entry));
    if (!info) return info.error();
    if (info->kind == FileKind::kFolder) return std::make_error_code(std::errc::is_a_directory);
    return remove_through(raw(*entry));
  }

  std::error_code remove_folder(const std::filesystem::path& name) override {
    auto entry = open_in(raw(handle_), name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!entry) return win32::error_from(entry.error());
    auto info = info_of(raw(*entry));
    if (!info) return info.error();
    if (info->kind != FileKind::kFolder) return std::make_error_code(std::errc::not_a_directory);
    return remove_through(raw(*entry));
  }

  // Windows offers no flush of a folder's entries; a rename is written through.
  void flush() override {}

 private:
  SystemHandle handle_;
};

class WindowsFiles final : public Files {
 public:
  std::expected<std::unique_ptr<OpenFile>, std::error_code> open_for_reading(const std::filesystem::path& path,
                                                                            Links links) override {
    auto handle = open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, links);
    if (!handle) return std::unexpected(handle.error());
    return std::make_unique<WindowsFile>(std::move(*handle), false);
  }

  std::expected<std::unique_ptr<OpenFile>, std::error_code> open_for_appending(const std::filesystem::path& path,
                                                                              FileAccess) override {
    auto handle = open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, Links::kRefuse);
    if (!handle) return std::unexpected(handle.error());
    return std::make_unique<WindowsFile>(std::move(*handle), true);
  }

  std::expected<std::unique_ptr<OpenFile>, std::error_code> create_beside(const std::filesystem::path& target,
                                                                         FileAccess,
                                                                         std::filesystem::path& created) override {
    // A new file only: a name that is taken is never opened, another is tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path candidate = temporary_name(target);
      SystemHandle handle = owned(::CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (handle.valid()) {
        created = candidate;
        return std::make_unique<WindowsFile>(std::move(handle), false);
      }
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return std::unexpected(win32::error_from(error));
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
  }

  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // One step that replaces the old file; written through, so that the new name is on the disk
    // when the call returns. While another handle has the old file open (the game or an editor
    // reading it, a virus scanner, another writer moving its own new file over it), the system
    // refuses the move; such a hold is short, so the move is tried again for a while.
    return win32::retry_while_held([&]() -> unsigned long {
      const bool moved = ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      return moved ? ERROR_SUCCESS : ::GetLastError();
    });
  }

  std::error_code remove(const std::filesystem::path& path) override {
    if (::DeleteFileW(path.c_str())) return {};
    const DWORD error = ::GetLastError();
    // A link to a folder is itself a folder entry here, removed as one; its target stays.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    const DWORD link_to_folder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & link_to_folder) == link_to_folder) {
      return ::RemoveDirectoryW(path.c_str()) ? std::error_code() : last_error();
    }
    return win32::error_from(error);
  }

  // The rename is written through already; Windows offers no flush of a folder's entries.
  void flush_folder(const std::filesystem::path&) override {}

  std::expected<FileInfo, std::error_code> status(const std::filesystem::path& path, Links links) override {
    // Attributes only: nothing is read, and a file the game holds open is no obstacle.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (links == Links::kRefuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const SystemHandle handle =
        owned(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.valid()) return std::unexpected(last_error());
    return info_of(raw(handle));
  }

  std::expected<std::filesystem::path, std::error_code> canonical(const std::filesystem::path& path) override {
    auto handle = open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, Links::kFollow);
    if (!handle) return std::unexpected(handle.error());
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = ::GetFinalPathNameByHandleW(raw(*handle), name.data(), static_cast<DWORD>(name.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (length == 0) return std::unexpected(last_error());
      if (length < name.size()) {
        name.resize(length);
        break;
      }
      name.resize(length);  // the size it needs, its terminating zero included
    }
    // The system answers in its long form: \\?\C:\... or \\?\UNC\server\share\...
    constexpr std::wstring_view kLong = L"\\\\?\\";
    constexpr std::wstring_view kLongShare = L"\\\\?\\UNC\\";
    if (name.starts_with(kLongShare)) return std::filesystem::path(L"\\\\" + name.substr(kLongShare.size()));
    if (name.starts_with(kLong)) return std::filesystem::path(name.substr(kLong.size()));
    return std::filesystem::path(name);
  }

  std::expected<std::vector<FolderEntry>, std::error_code> list_folder(const std::filesystem::path& folder) override {
    auto handle = open_handle(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, Links::kFollow);
    if (!handle) return std::unexpected(handle.error());
    auto info = info_of(raw(*handle));
    if (!info) return std::unexpected(info.error());
    if (info->kind != FileKind::kFolder) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    return read_entries(raw(*handle), info->device);
  }
};

}  // namespace

Files& system_files() {
  static WindowsFiles files;
  return files;
}

std::error_code Files::create_folder(const std::filesystem::path& folder, FileAccess) {
  return ::CreateDirectoryW(folder.c_str(), nullptr) ? std::error_code() : last_error();
}

std::error_code Files::remove_folder(const std::filesystem::path& folder) {
  // RemoveDirectoryW would also take away a link to a folder; a link is not a folder here.
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::make_error_code(std::errc::not_a_directory);
  }
  return ::RemoveDirectoryW(folder.c_str()) ? std::error_code() : last_error();
}

std::expected<std::unique_ptr<OpenFolder>, std::error_code> Files::open_folder(const std::filesystem::path& folder) {
  auto handle = open_handle(folder, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, Links::kRefuse);
  if (!handle) return std::unexpected(handle.error());
  return WindowsFolder::checked(std::move(*handle));
}

// A folder's permissions come from the folder it is in (see the note at the top).
std::error_code Files::set_folder_access(const std::filesystem::path&, FileAccess) { return {}; }

std::optional<std::filesystem::path> current_folder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0) return std::nullopt;
    if (length < folder.size()) {
      folder.resize(length);
      return std::filesystem::path(folder);
    }
    folder.resize(length);
  }
}

}  // namespace quorvel::platform
