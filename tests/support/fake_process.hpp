#pragma once
// Real child processes that look like another program in the process list: a copy of `sleep`
// under a chosen file name, optionally started with a chosen argv[0] (as Wine starts a Windows
// program with its Windows path).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::test {

class FakeProcess {
 public:
  // Copies `sleep` to folder/file_name and starts it for `lifetime`; returns once the new image runs.
  FakeProcess(const std::filesystem::path& folder, const std::string& file_name,
              std::optional<std::string> argv0 = std::nullopt,
              std::chrono::seconds lifetime = std::chrono::seconds(60));
  ~FakeProcess();  // kills and reaps the child
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace quorvel::test
