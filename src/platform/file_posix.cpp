/*
 * Carries out file and folder work through POSIX calls and hands failures back as values, usually
 * codes built from errno. Callers start at system_files() or the static functions of Files, which
 * take paths. What they open comes back as an OpenFile or OpenFolder that holds a descriptor, so
 * later work goes to the same object even if its path is renamed meanwhile. A safe replacement
 * runs in order: create_beside, write, flush the file, rename over the target, then flush the
 * folder.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/system_handle.hpp"

namespace quorvel::platform {

namespace {

// Reads errno, so it has to run straight after the failed call, before another call can change the
// value.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Sockets, pipes and devices match no branch and keep the kind a new FileInfo starts with.
FileInfo info_of(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileKind::kFolder;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = FileKind::kLink;
  }
  // A negative size is taken as 0, since the cast would turn -1 into 18446744073709551615.
  info.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  info.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  info.modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  return info;
}

int fd_of(const SystemHandle& handle) { return static_cast<int>(handle.get()); }

// When given to open, these bits are cut by the process umask: 0644 under umask 027 makes a 0640
// file. Set through fchmod, they apply exactly as written.
mode_t mode_of(FileAccess access) { return access == FileAccess::kOwnerOnly ? 0600 : 0644; }

// Folders carry the execute bits as well, since without them nobody could reach the entries
// inside.
mode_t folder_mode_of(FileAccess access) { return access == FileAccess::kOwnerOnly ? 0700 : 0755; }

class PosixFile final : public OpenFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}

  // One successful call may give fewer bytes than asked for, so callers loop until they have
  // enough. For a non-empty span, 0 means the end of the file. Only a call interrupted by a signal
  // is repeated here.
  std::expected<std::size_t, std::error_code> read(std::span<char> into) override {
    for (;;) {
      const ssize_t got = ::read(fd_of(fd_), into.data(), into.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  std::expected<std::size_t, std::error_code> read_at(std::span<char> into, std::uint64_t offset) override {
    // off_t is signed: an offset of 2^63 would turn negative in the cast below, so it is refused
    // first.
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    for (;;) {
      // pread leaves the descriptor's position alone, so this can be mixed with read() without
      // disturbing it.
      const ssize_t got = ::pread(fd_of(fd_), into.data(), into.size(), static_cast<off_t>(offset));
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  // May write only part of `bytes`; the count tells the caller where to go on. On a file from
  // open_for_appending, O_APPEND puts each write at the current end.
  std::expected<std::size_t, std::error_code> write(std::string_view bytes) override {
    for (;;) {
      const ssize_t written = ::write(fd_of(fd_), bytes.data(), bytes.size());
      if (written >= 0) return static_cast<std::size_t>(written);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  }

  std::error_code flush() override { return ::fsync(fd_of(fd_)) == 0 ? std::error_code() : last_error(); }

  // A length beyond the present size extends the file with zero bytes. The read and write position
  // does not move.
  std::error_code truncate(std::uint64_t length) override {
    if (length > static_cast<std::uint64_t>(LLONG_MAX)) return std::make_error_code(std::errc::invalid_argument);
    for (;;) {
      if (::ftruncate(fd_of(fd_), static_cast<off_t>(length)) == 0) return {};
      if (errno != EINTR) return last_error();
    }
  }

  std::expected<FileInfo, std::error_code> info() override {
    struct stat st {};
    if (::fstat(fd_of(fd_), &st) != 0) return std::unexpected(last_error());
    return info_of(st);
  }

  std::error_code close() override { return fd_.close(); }

 private:
  SystemHandle fd_;
};

// The entries of the folder open as `fd`, which this takes over and closes.
std::expected<std::vector<FolderEntry>, std::error_code> entries_of(SystemHandle fd) {
  // Reports the errno of the open call that made `fd`, so callers pass that call's result straight
  // in, with nothing between.
  if (!fd.valid()) return std::unexpected(last_error());
  // fdopendir takes the descriptor over only when it succeeds. On failure `fd` still owns it,
  // which is why release() waits until after the check.
  DIR* dir = ::fdopendir(fd_of(fd));
  if (dir == nullptr) return std::unexpected(last_error());
  const int dir_fd = static_cast<int>(fd.release());  // closedir closes it from here on
  std::vector<FolderEntry> entries;
  std::error_code error;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each round because a failed fstatat below may have left a value there.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) error = last_error();
      break;
    }
    // A view into the entry's own memory, which the next readdir may overwrite; the path pushed
    // below is built from a copy.
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry that can't be examined, for instance one deleted since readdir returned it, is left
    // out without failing the listing. Links are described as links, not as their targets.
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(FolderEntry{std::filesystem::path(std::string(name)), info_of(st)});
  }
  ::closedir(dir);
  // A read error part way gives up the entries gathered so far, so a caller never takes a partial
  // list for a whole one.
  if (error) return std::unexpected(error);
  return entries;
}

// A folder opened for what the file module does in it, never through a link at its own name.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Names are looked up from the held descriptor, so they land in this folder even if its path now
// leads elsewhere. They must be relative: the system ignores the descriptor when given an absolute
// path.
class PosixFolder final : public OpenFolder {
 public:
  explicit PosixFolder(int fd) : fd_(fd) {}

  std::expected<FileInfo, std::error_code> info() override {
    struct stat st {};
    if (::fstat(fd(), &st) != 0) return std::unexpected(last_error());
    return info_of(st);
  }

  std::expected<std::vector<FolderEntry>, std::error_code> list() override {
    // A descriptor of its own: a listing moves the position of the one it reads.
    return entries_of(SystemHandle(::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  }

  std::expected<FileInfo, std::error_code> status(const std::filesystem::path& name) override {
    struct stat st {};
    if (::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
    return info_of(st);
  }

  std::expected<std::unique_ptr<OpenFolder>, std::error_code> open_folder(const std::filesystem::path& name) override {
    const int inner = ::openat(fd(), name.c_str(), kFolderFlags);
    if (inner < 0) return std::unexpected(last_error());
    return std::make_unique<PosixFolder>(inner);
  }

  std::expected<std::unique_ptr<OpenFile>, std::error_code> create_beside(const std::filesystem::path& name,
                                                                         FileAccess access,
                                                                         std::filesystem::path& created) override {
    // A new file only, 0600 until it holds `access`: a name that is taken, a link included, is
    // never opened; another is tried.
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Only the last part of the name is kept, since openat below starts from this folder.
      const std::filesystem::path candidate = temporary_name(name).filename();
      const int file = ::openat(fd(), candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
      if (file < 0) {
        if (errno == EEXIST) continue;
        return std::unexpected(last_error());
      }
      auto opened = std::make_unique<PosixFile>(file);
      // fchmod is not subject to the umask, so the file gets exactly the mode asked for.
      // Owner-only files need no change after being created 0600.
      if (access != FileAccess::kOwnerOnly && ::fchmod(file, mode_of(access)) != 0) {
        // Saved first, because closing and unlinking may overwrite errno.
        const std::error_code error = last_error();
        opened.reset();
        ::unlinkat(fd(), candidate.c_str(), 0);
        return std::unexpected(error);
      }
      // Holds a bare name, fit for this folder's rename() and remove(), and is set only on
      // success.
      created = candidate;
      return opened;
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
  }

  // Both names are taken in this folder. An existing file at `to` is replaced in one step, so
  // others see either the old file or the new one.
  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return ::renameat(fd(), from.c_str(), fd(), to.c_str()) == 0 ? std::error_code() : last_error();
  }

  std::error_code remove(const std::filesystem::path& name) override {
    return ::unlinkat(fd(), name.c_str(), 0) == 0 ? std::error_code() : last_error();
  }

  // Takes away an empty folder only; one with entries in it is an error.
  std::error_code remove_folder(const std::filesystem::path& name) override {
    return ::unlinkat(fd(), name.c_str(), AT_REMOVEDIR) == 0 ? std::error_code() : last_error();
  }

  // Asks for the folder's own entries, such as a finished rename, to reach the disk. A failure is
  // not reported.
  void flush() override { ::fsync(fd()); }

 private:
  int fd() const { return fd_of(fd_); }
  SystemHandle fd_;
};

class PosixFiles final : public Files {
 public:
  std::expected<std::unique_ptr<OpenFile>, std::error_code> open_for_reading(const std::filesystem::path& path,
                                                                            Links links) override {
    // O_NONBLOCK keeps the open from waiting when the path is a pipe without a writer; reads of
    // regular files are unaffected.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // Concerns the last part of the path only; links among its parent folders are still followed.
    if (links == Links::kRefuse) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return std::unexpected(last_error());
    return std::make_unique<PosixFile>(fd);
  }

  // `access` matters only when this call creates the file; an existing one keeps its permissions.
  std::expected<std::unique_ptr<OpenFile>, std::error_code> open_for_appending(const std::filesystem::path& path,
                                                                              FileAccess access) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW,
                          mode_of(access));
    if (fd < 0) return std::unexpected(last_error());
    return std::make_unique<PosixFile>(fd);
  }

  std::expected<std::unique_ptr<OpenFile>, std::error_code> create_beside(const std::filesystem::path& target,
                                                                         FileAccess access,
                                                                         std::filesystem::path& created) override {
    // mkostemp writes the chosen name into this string in place, so it must be a modifiable copy,
    // and afterwards it is the path of the new file.
    std::string pattern = temporary_pattern(target).string();
    // mkostemp creates the file 0600 and never reuses an existing name.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    auto file = std::make_unique<PosixFile>(fd);
    created = pattern;
    if (access != FileAccess::kOwnerOnly && ::fchmod(fd, mode_of(access)) != 0) {
      const std::error_code error = last_error();
      file.reset();
      ::unlink(pattern.c_str());
      return std::unexpected(error);
    }
    return file;
  }

  // Fails when the two paths lie on different file systems, a case that making the new file beside
  // its target avoids.
  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
  }

  std::error_code remove(const std::filesystem::path& path) override {
    return ::unlink(path.c_str()) == 0 ? std::error_code() : last_error();
  }

  // Does its best without a report: a folder that can't be opened is passed over.
  void flush_folder(const std::filesystem::path& folder) override {
    const SystemHandle fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd_of(fd));
  }

  std::expected<FileInfo, std::error_code> status(const std::filesystem::path& path, Links links) override {
    struct stat st {};
    // For a link whose target is gone, stat fails while lstat still describes the link.
    const int result = links == Links::kFollow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (result != 0) return std::unexpected(last_error());
    return info_of(st);
  }

  // The path must exist, as each link in it is resolved.
  std::expected<std::filesystem::path, std::error_code> canonical(const std::filesystem::path& path) override {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(error);
    return resolved;
  }

  // Unlike open_folder, this follows a link at the folder's own name.
  std::expected<std::vector<FolderEntry>, std::error_code> list_folder(const std::filesystem::path& folder) override {
    return entries_of(SystemHandle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK)));
  }
};

}  // namespace

// Built on the first call, even if several threads arrive at once, and shared by all callers.
Files& system_files() {
  static PosixFiles files;
  return files;
}

// Makes one level only: a missing parent or a name already taken is an error. The umask may narrow
// the mode.
std::error_code Files::create_folder(const std::filesystem::path& folder, FileAccess access) {
  return ::mkdir(folder.c_str(), folder_mode_of(access)) == 0 ? std::error_code() : last_error();
}

std::error_code Files::remove_folder(const std::filesystem::path& folder) {
  return ::rmdir(folder.c_str()) == 0 ? std::error_code() : last_error();
}

std::expected<std::unique_ptr<OpenFolder>, std::error_code> Files::open_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), kFolderFlags);
  if (fd < 0) return std::unexpected(last_error());
  return std::make_unique<PosixFolder>(fd);
}

// Sets the mode exactly, without the umask, and follows a link at `folder`.
std::error_code Files::set_folder_access(const std::filesystem::path& folder, FileAccess access) {
  return ::chmod(folder.c_str(), folder_mode_of(access)) == 0 ? std::error_code() : last_error();
}

// Empty when the system can't name the working folder, for instance after it has been deleted.
std::optional<std::filesystem::path> current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return folder;
}

}  // namespace quorvel::platform
