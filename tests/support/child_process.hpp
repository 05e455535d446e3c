#pragma once
// Programs started beside the test with an environment of the test's making, and pieces of the
// test run in a child process whose files cannot grow past a size: POSIX ways, for the tests of the
// other systems.

#include <spawn.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"

namespace quorvel::test {

// This process's environment ("NAME=value" entries) without those that begin with any of
// `dropped` ("HOME=" drops one variable, "XDG_" a family).
std::vector<std::string> environment_without(const std::vector<std::string_view>& dropped);

// Starts `program` (a path, not looked up) with `args` after its own name and exactly `env`, its
// standard streams arranged by `actions` (null: the test's own). Gives its process id, which the
// caller waits for, or -1 when it could not start.
pid_t start_program(const std::filesystem::path& program, std::vector<std::string> args,
                    std::vector<std::string> env, const posix_spawn_file_actions_t* actions);

// How a job run in a child process ended.
struct ChildEnd {
  std::optional<std::string> answer;  // what the job returned; none when it did not get that far
  bool killed = false;                // ended by the write past the limit
};

// Runs `job` in a forked child whose files may grow to `max_file_bytes` at most (RLIMIT_FSIZE): a
// real disk that is full for it. With `killed_at_limit` the first write past the limit ends the
// child then and there, as a kill in the middle of that write would (no clean-up of its own runs);
// otherwise that write fails (EFBIG) and the job goes on. A write that crosses the limit writes
// the bytes up to it first, as on a disk that fills.
ChildEnd run_with_file_limit(std::uint64_t max_file_bytes, bool killed_at_limit,
                             const std::function<std::string()>& job);

}  // namespace quorvel::test
