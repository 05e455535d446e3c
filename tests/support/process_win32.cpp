#include "support/process.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/scratch.hpp"

// The programs are the machine's Linux ones, and Wine starts a Linux program when asked to create a
// process from its file (Z: is the Unix root). It gives the program neither the Windows pipes as its
// standard streams nor a process handle to wait on, so the program runs under /bin/sh with a script
// that sends its output to a file and, once it has ended, leaves its exit code in another; the test
// waits for that file. The program has the environment that Wine itself was started with, not the
// one this process has made since.

namespace quorvel::test {

namespace {

// How long a program may take before the run counts as failed: far longer than any of them takes
// on a loaded machine, and shorter than a test program's own limit.
constexpr auto kRunLimit = std::chrono::minutes(2);

std::string sh_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The whole file, or nothing while it is not there.
std::optional<std::string> file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string tool_path(const std::filesystem::path& path) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto found = kernel == nullptr ? nullptr : ::GetProcAddress(kernel, "wine_get_unix_file_name");
  if (found == nullptr) throw std::runtime_error("the Linux programs of the tests run under Wine only");
  const auto unix_file_name = reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(found));
  char* name = unix_file_name(std::filesystem::absolute(path).c_str());
  if (name == nullptr) throw std::runtime_error("no Unix path for " + path.string());
  std::string text = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

ProcessResult run_process(const std::vector<std::string>& argv) {
  ProcessResult result;
  const TempFolder folder;
  const std::string output = tool_path(folder / "output");
  const std::string status = tool_path(folder / "status");
  std::string script = "exec </dev/null\n";
  for (const std::string& arg : argv) script += sh_quoted(arg) + " ";
  script += ">" + sh_quoted(output) + " 2>&1\n";
  // Renamed into place, so that the test never reads a half-written code.
  script += "echo $? >" + sh_quoted(status + ".part") + " && mv " + sh_quoted(status + ".part") + " " +
            sh_quoted(status) + "\n";
  write_file(folder / "run.sh", script);

  // The script's Unix path, which Wine hands over as UTF-8.
  const std::string script_path = tool_path(folder / "run.sh");
  std::wstring command =
      L"sh \"" + std::filesystem::path(std::u8string(script_path.begin(), script_path.end())).wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &started)) {
    result.output = "could not start " + (argv.empty() ? std::string() : argv[0]);
    return result;
  }
  if (started.hProcess != nullptr) ::CloseHandle(started.hProcess);
  if (started.hThread != nullptr) ::CloseHandle(started.hThread);

  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  auto pause = std::chrono::milliseconds(1);
  std::optional<std::string> code;
  while (!(code = file_text(folder / "status")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  if (!code) {
    result.output = argv.empty() ? std::string() : argv[0] + " did not end in time";
    return result;
  }
  result.exit_code = std::stoi(*code);
  result.output = file_text(folder / "output").value_or(std::string());
  return result;
}

}  // namespace quorvel::test
