#pragma once
// Throw-away folders, files and environment variables for tests.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::test {

// A fresh empty folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable and restores the earlier state.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Writes the bytes to the file, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole file; throws when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Makes the existing file `size` bytes long; what it grows by is zeros that take no room on disk.
void set_file_size(const std::filesystem::path& path, std::uintmax_t size);

// Makes a named pipe at the path, creating its folders; nobody has it open.
void make_named_pipe(const std::filesystem::path& path);

// Runs `call` on a thread of its own and tells whether it ended within `limit`. When it did not,
// the named pipe `pipe` is opened for writing and closed again, which releases a reader that waits
// on it, so that a test of a hang fails instead of hanging itself.
bool ends_within(std::chrono::milliseconds limit, const std::filesystem::path& pipe, const std::function<void()>& call);

}  // namespace quorvel::test
