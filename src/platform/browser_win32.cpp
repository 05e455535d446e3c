#include <windows.h>

#include "platform/browser.hpp"
#include "platform/wide_text.hpp"
#include "platform/win32_support.hpp"

namespace quorvel::platform {

std::expected<void, std::string> open_in_browser(std::string_view url, const std::filesystem::path& system_folder) {
  // The system's URL handler opens the address with the user's default browser. Started by its full
  // path, since a program given by name alone is looked for in this program's folder and the
  // working folder first; otherwise in the ordinary way: no flags of its own, this process's
  // environment, no handles handed over.
  if (system_folder.empty()) return std::unexpected("The browser could not be opened");
  const std::filesystem::path program = system_folder / L"rundll32.exe";
  std::wstring line = win32::command_line(program.native(), {L"url.dll,FileProtocolHandler", widen(url)});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return std::unexpected("The browser could not be opened");
  }
  // Not waited for: the opener lives on its own.
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

}  // namespace quorvel::platform
