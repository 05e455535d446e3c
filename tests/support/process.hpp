#pragma once
// Runs one of the machine's own programs (found on PATH) with an argument list, no shell, and waits
// for it. The programs are the Linux ones (age, minisign, openssl, gzip, sha256sum): a Windows test
// program under Wine starts them too, so paths given to them go through tool_path.

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when it could not start or did not exit normally
  std::string output;  // standard output and standard error together
};

ProcessResult run_process(const std::vector<std::string>& argv);

// A path as the programs that run_process starts name it: the path itself on Linux, the Unix path
// of the Windows one under Wine.
std::string tool_path(const std::filesystem::path& path);

// True in a Windows program that runs under Wine, whose Schannel takes any server certificate: a
// test of a certificate's refusal has nothing to check there.
bool under_wine();

}  // namespace quorvel::test
