#include <windows.h>

#include <string>

#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/self_exe.hpp"
#include "platform/win32_support.hpp"

namespace quorvel::platform {

std::expected<std::filesystem::path, std::error_code> running_program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(win32::last_error());
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    if (buffer.size() >= 32768) return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    buffer.resize(buffer.size() * 2);
  }
  const std::filesystem::path program(buffer);
  if (::GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return program;
}

std::error_code replace_program_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  // The file module's replacement already writes beside the target, flushes and renames in one
  // step; Windows keeps no execute permission to carry over.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto replaced = system_files().replace_whole(target, text, FileAccess::kEveryoneReads);
  return replaced ? std::error_code() : replaced.error();
}

std::error_code restart_as(const std::filesystem::path& program) {
  // Windows cannot put another program in place of a running process: the new one starts with this
  // process's arguments and environment, and this one ends once it has started.
  std::wstring arguments = ::GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), arguments.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return win32::last_error();
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  end_process_now(0);
}

}  // namespace quorvel::platform
