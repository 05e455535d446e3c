#pragma once
// The file module: the one way the program touches files.
//
// `Files` is the seam. Its virtual members are the system's primitives (open, read, write, flush,
// rename, metadata, listing); `system_files()` gives this system's body (file_posix.cpp). The
// operations the program uses (bounded read of outside files, whole-file replacement, append with
// read-back) are written once on top of those primitives, so a test can hand a `Files` that fails
// a primitive and reach every error path of the operations and of their callers.
//
// Anything a user, the game or another program could have put in place (the save, caches, logs,
// addon files, the build info, the game-folder file, the sign-in key, the report log) may be a
// folder, a named pipe, huge or half-written: it is read through read_prefix/read_whole, which
// never block on opening, accept only a regular file and read no further than a bound.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorvel::platform {

class HeldInstaller;

enum class FileKind { kRegular, kFolder, kLink, kOther };

// What the system says about one file.
struct FileInfo {
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;
  // Last write, as whole seconds since the UNIX epoch (negative before it) and the nanoseconds
  // within that second.
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;
  // Together with size and time, what tells a replaced or rewritten file from the one seen before.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileInfo&) const = default;
};

// Whether the last element of a path may be a symbolic link. Refused where a path has been checked
// already (a canonical path inside the account folder) or where the program creates the file;
// followed elsewhere, as the game itself follows them.
enum class Links { kFollow, kRefuse };

// Who may read a file that is created: its owner only (secrets and the app data folder's files),
// or everyone (files that other programs, such as the game, read).
enum class FileAccess { kOwnerOnly, kEveryoneReads };

// Why an outside file could not be read; each caller turns these into its own messages.
enum class ReadFailure {
  kMissing,     // nothing at that path (or a path element is not a folder)
  kNotRegular,  // a folder, a named pipe, a device, a socket, or a link where links are refused
  kTooLarge,    // more bytes than the caller's limit
  kOpenFailed,  // it is there but could not be opened (no access, a link that loops, for example)
  kReadFailed,  // it was opened, but reading it failed
};

struct ReadError {
  ReadFailure kind;
  std::error_code code;
};

// The step at which an append with read-back failed.
enum class AppendFailure {
  kOpen,      // the file could not be opened or created, or is not a regular file
  kMetadata,  // its length could not be read
  kWrite,     // the bytes could not all be written and flushed to disk
  kReadBack,  // the appended bytes could not be read back in full
  kMismatch,  // the bytes read back differ from those written
};

struct AppendError {
  AppendFailure step;
  std::error_code code;
};

struct FolderEntry {
  std::filesystem::path name;  // the entry's name only
  FileInfo info;               // of the entry itself; links are not followed
};

// An open file. Destroying it closes it.
class OpenFile {
 public:
  virtual ~OpenFile() = default;

  // Reads up to into.size() bytes at the current position; 0 at the end of the file.
  virtual std::expected<std::size_t, std::error_code> read(std::span<char> into) = 0;
  // Reads up to into.size() bytes at `offset`, leaving the position alone; 0 past the end.
  virtual std::expected<std::size_t, std::error_code> read_at(std::span<char> into, std::uint64_t offset) = 0;
  // Writes some of the bytes (at the end for a file opened to append); gives how many.
  virtual std::expected<std::size_t, std::error_code> write(std::string_view bytes) = 0;
  // Forces what was written to the disk.
  virtual std::error_code flush() = 0;
  // Cuts the file back to `length` bytes.
  virtual std::error_code truncate(std::uint64_t length) = 0;
  virtual std::expected<FileInfo, std::error_code> info() = 0;
  // Closes now and tells whether the system reported a failure (a late write error).
  virtual std::error_code close() = 0;
};

// An open folder, which stays the same folder however its path changes: a folder moved away or a
// link put in its place meanwhile cannot send what is done here elsewhere. Names are single
// entries of this folder; no link at them is ever followed. Destroying it closes it.
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;

  // The folder's own identity (device and inode), to tell whether a path still names it.
  virtual std::expected<FileInfo, std::error_code> info() = 0;
  // The entries other than "." and "..", as Files::list_folder gives them.
  virtual std::expected<std::vector<FolderEntry>, std::error_code> list() = 0;
  // What the entry is itself, a link included.
  virtual std::expected<FileInfo, std::error_code> status(const std::filesystem::path& name) = 0;
  // Opens the folder at `name`; a link there, or anything but a folder, fails (too many symbolic
  // link levels, not a folder).
  virtual std::expected<std::unique_ptr<OpenFolder>, std::error_code> open_folder(const std::filesystem::path& name) = 0;
  // As Files::create_beside, with the new file in this folder beside the entry `name`; `created`
  // receives the new file's name.
  virtual std::expected<std::unique_ptr<OpenFile>, std::error_code> create_beside(const std::filesystem::path& name,
                                                                                 FileAccess access,
                                                                                 std::filesystem::path& created) = 0;
  // Replaces the entry `to` by the entry `from` in one step, as Files::rename does.
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file, or a link as itself; a folder is refused.
  virtual std::error_code remove(const std::filesystem::path& name) = 0;
  // Removes an empty folder; a link is not a folder here.
  virtual std::error_code remove_folder(const std::filesystem::path& name) = 0;
  // Makes the folder's entries durable. Best effort.
  virtual void flush() = 0;
};

class Files {
 public:
  virtual ~Files() = default;

  // ---- The system's primitives ------------------------------------------------------------------

  // Opens an existing file for reading without waiting (a named pipe with no writer answers at
  // once) and without taking it as a controlling terminal.
  virtual std::expected<std::unique_ptr<OpenFile>, std::error_code> open_for_reading(const std::filesystem::path& path,
                                                                                    Links links) = 0;
  // Opens a file for reading and appending, created with `access` when missing; links refused.
  virtual std::expected<std::unique_ptr<OpenFile>, std::error_code> open_for_appending(
      const std::filesystem::path& path, FileAccess access) = 0;
  // Creates a new file in `target`'s folder under temporary_pattern(target), with a name nobody
  // else has, for writing; `created` receives its path. Only its owner may read it until it holds
  // `access`.
  virtual std::expected<std::unique_ptr<OpenFile>, std::error_code> create_beside(const std::filesystem::path& target,
                                                                                 FileAccess access,
                                                                                 std::filesystem::path& created) = 0;
  // Replaces `to` by `from` in one step. Where the system refuses it while others have `to` open,
  // it is tried again for a short while.
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual std::error_code remove(const std::filesystem::path& path) = 0;
  // Makes the folder's entries (a rename in it) durable. Best effort: some file systems refuse.
  virtual void flush_folder(const std::filesystem::path& folder) = 0;
  virtual std::expected<FileInfo, std::error_code> status(const std::filesystem::path& path, Links links) = 0;
  // The absolute path with every link resolved; the file must exist.
  virtual std::expected<std::filesystem::path, std::error_code> canonical(const std::filesystem::path& path) = 0;
  // The folder's entries other than "." and "..", in the system's order. An entry that vanishes
  // or cannot be examined while the folder is read is left out.
  virtual std::expected<std::vector<FolderEntry>, std::error_code> list_folder(const std::filesystem::path& folder) = 0;
  // Creates one folder with `access` (everyone may read the folders made in the game folder, which
  // the game reads; only the owner may enter the app data folder); fails when anything, a link
  // included, is already there or the folder above it is missing. The system's own body unless a
  // test's file module puts another in its place.
  virtual std::error_code create_folder(const std::filesystem::path& folder,
                                        FileAccess access = FileAccess::kEveryoneReads);
  // Removes one empty folder; a link is not a folder here.
  virtual std::error_code remove_folder(const std::filesystem::path& folder);
  // Gives an existing folder `access`, following a link to it.
  virtual std::error_code set_folder_access(const std::filesystem::path& folder, FileAccess access);
  // Opens the folder at `folder`; a link there, or anything but a folder, fails (too many symbolic
  // link levels, not a folder). Links above it are followed.
  virtual std::expected<std::unique_ptr<OpenFolder>, std::error_code> open_folder(const std::filesystem::path& folder);
  // Writes a downloaded installer into a new folder of its own in `parent` and holds it
  // (HeldInstaller::write, installer.hpp).
  virtual std::expected<HeldInstaller, std::error_code> write_installer(const std::filesystem::path& parent,
                                                                        const std::filesystem::path& name,
                                                                        std::span<const std::uint8_t> bytes);

  // ---- The operations, written once on the primitives ------------------------------------------

  // Opens a regular file for reading without blocking; anything else is kNotRegular and is not
  // opened at all when the path already shows it. For files read in pieces rather than whole.
  std::expected<std::unique_ptr<OpenFile>, ReadError> open_regular(const std::filesystem::path& path,
                                                                   Links links = Links::kFollow);

  // At most `limit` bytes from the start of a regular file, however large it is.
  std::expected<std::string, ReadError> read_prefix(const std::filesystem::path& path, std::size_t limit,
                                                    Links links = Links::kFollow);
  std::expected<std::vector<std::uint8_t>, ReadError> read_prefix_bytes(const std::filesystem::path& path,
                                                                        std::size_t limit,
                                                                        Links links = Links::kFollow);
  // The whole regular file; kTooLarge when it holds more than `max_bytes` (then at most
  // max_bytes + 1 bytes were read).
  std::expected<std::string, ReadError> read_whole(const std::filesystem::path& path, std::size_t max_bytes,
                                                   Links links = Links::kFollow);

  // Makes sure that `folder` is a folder, creating it and any missing folders above it. Links above
  // it are followed; with Links::kRefuse a link at `folder` itself fails (too many symbolic link
  // levels), so that a caller never writes through one. Anything else there fails as not a folder.
  // Folders that are missing are made with `access`, those above `folder` with FileAccess::kEveryoneReads.
  std::error_code create_folders(const std::filesystem::path& folder, Links links,
                                 FileAccess access = FileAccess::kEveryoneReads);

  // True when anything at all is at the path, a dangling link included.
  bool exists_as_anything(const std::filesystem::path& path);

  // True when the path names a folder; with Links::kRefuse a link to a folder is not one, so that a
  // caller never takes a link for a folder to write into. Errors mean no.
  bool is_folder(const std::filesystem::path& path, Links links);

  // Removes whatever is at the path: a file or a link itself (never what it points to), or a
  // folder with everything in it, links inside removed as links. Nothing there is no failure; the
  // first failure ends the removal. The folders are emptied through open folders, so that a folder
  // in the tree swapped for a link while it is removed never leads the removal out of the tree.
  std::error_code remove_tree(const std::filesystem::path& path);

  // Writes the bytes to a new file beside `target`, flushes it to disk, renames it over `target`
  // and flushes the folder, so that a reader sees the old file or the whole new one. On failure
  // the new file is removed and `target` is left as it was.
  std::expected<void, std::error_code> replace_whole(const std::filesystem::path& target, std::string_view bytes,
                                                     FileAccess access);
  // The same for the entry `name` of an open folder, all of it done in that folder whatever its
  // path names meanwhile.
  std::expected<void, std::error_code> replace_whole_in(OpenFolder& folder, const std::filesystem::path& name,
                                                        std::string_view bytes, FileAccess access);

  // Removes what writes to `target` left beside it when they were killed between creating their
  // new file and renaming it: regular files under the name create_beside gives. `target` itself,
  // links and anything else are left alone. Only for a time when no write to `target` can be running.
  void remove_leftovers_of(const std::filesystem::path& target);

  // Appends the bytes to the file (created with `access` when missing), flushes it to disk and
  // reads the appended bytes back from where the file ended before. The steps run in the order of
  // AppendFailure; the first that fails ends the call. A write that fails part way is cut back to
  // the old length, so that the next append does not land on half a line; after any later step the
  // file keeps what reached it.
  std::expected<void, AppendError> append_and_read_back(const std::filesystem::path& path, std::string_view bytes,
                                                        FileAccess access);
};

// This system's file module. Stateless, safe from every thread.
Files& system_files();

// The process's working folder; nullopt when the system cannot give it (it was removed, say).
std::optional<std::filesystem::path> current_folder();

// The name under which a new file is written beside `target` until it is renamed over it: hidden,
// the target's name, a dot and six letters or digits that make it unique ("XXXXXX" here, which
// the system replaces).
std::filesystem::path temporary_pattern(const std::filesystem::path& target);

// temporary_pattern(target) with its XXXXXX replaced by letters and digits picked at random: a
// name to try for a new file, made again when it is taken.
std::filesystem::path temporary_name(const std::filesystem::path& target);

// Writes every byte; fails on the first write error or a write that makes no progress.
std::error_code write_all(OpenFile& file, std::string_view bytes);

// True when `inner` equals `outer` or lies below it, compared element by element (no disk access;
// give it canonical paths to compare real locations).
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace quorvel::platform
