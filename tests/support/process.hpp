#pragma once
// Runs a program (found on PATH) with an argument list, no shell, and waits for it.

#include <string>
#include <vector>

namespace quorvel::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when it could not start or did not exit normally
  std::string output;  // standard output and standard error together
};

ProcessResult run_process(const std::vector<std::string>& argv);

}  // namespace quorvel::test
