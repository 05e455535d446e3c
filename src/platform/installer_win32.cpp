#include "platform/installer.hpp"

#include <windows.h>

#include <vector>

#include "platform/wide_text.hpp"
#include "platform/win32_support.hpp"

namespace quorvel::platform {

std::optional<std::filesystem::path> installer_folder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, length));
}

std::error_code start_installer(const std::filesystem::path& installer, std::span<const std::string> arguments) {
  std::vector<std::wstring> wide_arguments;
  for (const std::string& argument : arguments) wide_arguments.push_back(widen(argument));
  std::wstring line = win32::command_line(installer.native(), wide_arguments);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The installer outlives this process and inherits none of its handles.
  if (!CreateProcessW(installer.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return win32::last_error();
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace quorvel::platform
