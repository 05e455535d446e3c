#include "support/scratch.hpp"

#include <windows.h>

#include <cstdlib>
#include <future>
#include <random>
#include <stdexcept>

namespace quorvel::test {

TempFolder::TempFolder() {
  // Windows has no mkdtemp: a random name, taken only when the folder did not exist before.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "quorvel-test-%08x", static_cast<unsigned>(random()));
    const std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

// The C library's copy of the environment and the process's own (which programs started from here
// inherit) are both changed.
static void set_variable(const std::string& name, const char* value) {
  ::_putenv_s(name.c_str(), value == nullptr ? "" : value);
  ::SetEnvironmentVariableA(name.c_str(), value);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  set_variable(name_, value ? value->c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() { set_variable(name_, saved_ ? saved_->c_str() : nullptr); }

// The C library's resize stops at 2 GiB here; the system's own end-of-file call has no such limit.
void set_file_size(const std::filesystem::path& path, std::uintmax_t size) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool done = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) != 0 && ::SetEndOfFile(file) != 0;
  ::CloseHandle(file);
  if (!done) throw std::runtime_error("cannot resize " + path.string());
}

void make_named_pipe(const std::filesystem::path& path) {
  throw std::runtime_error("Windows has no named pipes in its file system: " + path.string());
}

bool ends_within(std::chrono::milliseconds limit, const std::filesystem::path&, const std::function<void()>& call) {
  // No pipe of make_named_pipe's kind can hold a reader here, so a late call is only waited for.
  auto done = std::async(std::launch::async, call);
  const bool in_time = done.wait_for(limit) == std::future_status::ready;
  done.get();
  return in_time;
}

}  // namespace quorvel::test
