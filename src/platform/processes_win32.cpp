#include <windows.h>

#include <array>
#include <mutex>
#include <optional>

#include "platform/processes.hpp"
#include "platform/system_handle.hpp"
#include "platform/win32_support.hpp"

namespace quorvel::platform {

namespace {

using win32::owned;
using win32::raw;

// Runs the system folder's tasklist /NH /FO CSV without a console window, waits until it ends and
// gives what it wrote to its standard output; nullopt when it cannot be started or its output not
// read.
std::optional<std::string> process_list_output(const std::filesystem::path& system_folder) {
  if (system_folder.empty()) return std::nullopt;
  // By its full path: a program given by name alone is looked for in this program's folder and the
  // working folder before the system's.
  const std::filesystem::path program = system_folder / L"tasklist.exe";
  std::string output;
  SystemHandle reader;
  SystemHandle process;
  {
    // The pipe's inheritable end exists only while this lock is held, so that a list taken at the
    // same time on another thread never hands its tasklist our end (our read would then wait for
    // that program as well).
    static std::mutex starting;
    const std::lock_guard lock(starting);
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::nullopt;
    reader = owned(read_end);
    const SystemHandle writer = owned(write_end);
    if (!::SetHandleInformation(raw(reader), HANDLE_FLAG_INHERIT, 0)) return std::nullopt;
    // Its other standard handles lead nowhere; its error output is not looked at.
    const SystemHandle nothing = owned(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                                     0, nullptr));
    if (!nothing.valid()) return std::nullopt;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = raw(nothing);
    startup.hStdOutput = raw(writer);
    startup.hStdError = raw(nothing);
    std::wstring line = win32::command_line(program.native(), {L"/NH", L"/FO", L"CSV"});
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &started)) {
      return std::nullopt;
    }
    process = owned(started.hProcess);
    ::CloseHandle(started.hThread);
    // Ours closed on leaving, the pipe ends when tasklist's copy of the write end goes with it.
  }

  std::array<char, 16 * 1024> chunk{};
  bool whole = true;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(raw(reader), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
      whole = ::GetLastError() == ERROR_BROKEN_PIPE;
      break;
    }
    if (got == 0) break;
    output.append(chunk.data(), got);
  }
  ::WaitForSingleObject(raw(process), INFINITE);
  if (!whole) return std::nullopt;
  return output;
}

}  // namespace

std::vector<std::string> running_image_names(const std::filesystem::path& system_folder) {
  auto output = process_list_output(system_folder);
  if (!output) return {};
  return image_names_in_process_list(*output);
}

}  // namespace quorvel::platform
