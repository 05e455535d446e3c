/*
 * Finds the running program's file, puts a new build in a program file's place, and executes a
 * program within this process. New bytes go to a temporary file first, and only the rename, after
 * the write, mode change, flush and close have all succeeded, puts them under the target's name. A
 * restart rebuilds its argument list from /proc/self/cmdline. Where a system call's failure is
 * returned, errno is read before any cleanup can overwrite it.
 */
#include "platform/self_exe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.hpp"

namespace quorvel::platform {

namespace {

// The command line is at most a few hundred KiB on Linux (ARG_MAX); anything longer is refused.
constexpr std::size_t kCommandLineLimit = 4 * 1024 * 1024;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write may take only part: of 10 bytes with 4 written, the last 6 go round again.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// Failures are ignored, since the rename has already happened. A bare file name has an empty
// parent, hence ".".
void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The arguments of this process as it was started: /proc/self/cmdline, NUL-separated.
std::expected<std::vector<std::string>, std::error_code> own_arguments() {
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may change errno.
      const auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kCommandLineLimit) {
      ::close(fd);
      return std::unexpected(std::make_error_code(std::errc::argument_list_too_long));
    }
  }
  ::close(fd);
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Empty arguments are kept: "a\0\0b\0" gives "a", "" and "b", and the last NUL adds no fourth.
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return arguments;
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> running_program_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(last_error());
    // readlink cuts a long path silently, so a result that fills the buffer may be incomplete and
    // is read again with twice the room.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(n));
      // The kernel marks a program file that is no longer there.
      constexpr std::string_view kDeleted = " (deleted)";
      if (path.ends_with(kDeleted)) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
      return std::filesystem::path(path);
    }
    if (buffer.size() >= 1024 * 1024) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    buffer.resize(buffer.size() * 2);
  }
}

std::error_code replace_program_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  // Set-id bits are never carried over to a downloaded file.
  mode_t mode = 0755;
  struct stat old {};
  // An old mode of 0644 becomes 0744; without an old file, 0755 stays.
  if (::stat(target.c_str(), &old) == 0) mode = (old.st_mode & 0777) | S_IRUSR | S_IXUSR;

  // The name the file module's writes take beside their target, so that the start-up finds a copy
  // that a kill left half-written the same way.
  const std::string pattern = temporary_pattern(target).native();
  std::vector<char> temp_name(pattern.begin(), pattern.end());
  temp_name.push_back('\0');
  // mkostemp writes the chosen name into this buffer, which the rename and unlink below then use.
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return last_error();

  std::error_code error = write_all(fd, bytes);
  if (!error && ::fchmod(fd, mode) != 0) error = last_error();
  if (!error && ::fsync(fd) != 0) error = last_error();
  // Closes even after an earlier error, which is the one reported.
  if (::close(fd) != 0 && !error) error = last_error();
  if (!error && ::rename(temp_name.data(), target.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(temp_name.data());
    return error;
  }
  flush_folder(target.parent_path());
  return {};
}

std::error_code restart_as(const std::filesystem::path& program) {
  auto arguments = own_arguments();
  if (!arguments) return arguments.error();
  if (arguments->empty()) arguments->push_back(program.string());
  std::vector<char*> argv;
  // These pointers lead into the strings of arguments, which must stay unchanged until execv.
  for (std::string& argument : *arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv failed.
  return last_error();
}

}  // namespace quorvel::platform
