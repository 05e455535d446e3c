#pragma once
// Runs a program (found on PATH) with an argument list, no shell, and waits for it; or starts one
// that runs beside the test, with an environment of the test's making.

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when it could not start or did not exit normally
  std::string output;  // standard output and standard error together
};

ProcessResult run_process(const std::vector<std::string>& argv);

// This process's environment ("NAME=value" entries) without those that begin with any of
// `dropped` ("HOME=" drops one variable, "XDG_" a family).
std::vector<std::string> environment_without(const std::vector<std::string_view>& dropped);

// Starts `program` (a path, not looked up) with `args` after its own name and exactly `env`, its
// standard streams arranged by `actions` (null: the test's own). Gives its process id, which the
// caller waits for, or -1 when it could not start.
pid_t start_program(const std::filesystem::path& program, std::vector<std::string> args,
                    std::vector<std::string> env, const posix_spawn_file_actions_t* actions);

}  // namespace quorvel::test
