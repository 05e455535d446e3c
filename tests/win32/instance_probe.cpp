// A stand-in for the program's first instance: the real single-instance guard, window and tray,
// recording what reaches them. It writes to the file named by QUORVEL_PROBE_RECORD:
//   "menu <item>|<item>"         the tray menu's items,
//   "ready icon=<0|1> hidden=<0|1>"  once the window (with the program file's icon, which the
//                               probe's file carries too) was minimised to the tray,
//   "message id=<n> bytes=<hex>" for each copy-data message, as it reached the message window,
//   "cwd <text>", "arg <text>"  for each piece of a later launch's hand-over, as the guard read it,
//   "after visible=<0|1> iconic=<0|1>" once the window was brought back,
//   "done"                      before it ends with the code of the loop.
// Run again while it runs, it is a later launch like the program's: it hands over and ends.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/identity.hpp"
#include "platform/wide_text.hpp"
#include "shell/single_instance.hpp"
#include "shell/win32/win_shell.hpp"

namespace win32 = quorvel::shell::win32;

namespace {

std::FILE* record = nullptr;

void write_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), record);
  std::fflush(record);
}

// Sees each message of the guard's window before the guard does.
WNDPROC guard_proc = nullptr;
LRESULT CALLBACK spy(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    std::string hex;
    char digits[3];
    for (DWORD i = 0; i < data->cbData; ++i) {
      std::snprintf(digits, sizeof digits, "%02x", static_cast<const unsigned char*>(data->lpData)[i]);
      hex += digits;
    }
    write_line("message id=" + std::to_string(data->dwData) + " bytes=" + hex);
  }
  return CallWindowProcW(guard_proc, window, message, wparam, lparam);
}

win32::WinShell* shell = nullptr;

// What the program does with a later launch (its window comes forward), recorded, and then the end.
void on_handover(const quorvel::shell::Handover& handover) {
  write_line("cwd " + handover.working_directory);
  for (const auto& argument : handover.arguments) write_line("arg " + argument);
  shell->show_main_window();
  auto main = static_cast<HWND>(shell->main_window()->native_handle());
  write_line("after visible=" + std::to_string(IsWindowVisible(main) ? 1 : 0) +
             " iconic=" + std::to_string(IsIconic(main) ? 1 : 0));
  shell->request_exit(0);
}

}  // namespace

int main() {
  using quorvel::shell::Claim;
  auto claim = quorvel::shell::claim_single_instance({std::string(quorvel::platform::kAppIdentifier), {}, {}},
                                                     quorvel::shell::this_launch(0, nullptr), on_handover);
  if (claim.outcome == Claim::Outcome::HandedOver) return 0;
  const char* path = std::getenv("QUORVEL_PROBE_RECORD");
  if (path == nullptr || claim.outcome != Claim::Outcome::Running) return 2;
  record = std::fopen(path, "ab");
  if (record == nullptr) return 2;
  // The guard's message window, found by the name a later launch looks for.
  const std::wstring name =
      quorvel::platform::widen(std::string(quorvel::platform::kAppIdentifier) + "-single-instance-window");
  HWND guard_window = FindWindowW(name.c_str(), name.c_str());
  if (guard_window == nullptr) return 2;
  guard_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(guard_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&spy)));
  if (guard_proc == nullptr) return 2;

  win32::WinShell window({"main", "index.html", "Quorvel Uploader", 800, 620, 800, 620, true, false},
                         "Quorvel Uploader");
  shell = &window;
  if (!window.open() || !window.create_windows() || !window.build_tray()) return 3;
  auto menu = static_cast<HMENU>(window.tray_menu()->native_handle());
  std::string items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    items += (i == 0 ? "" : "|") + quorvel::platform::lossy_narrow(text);
  }
  write_line("menu " + items);
  auto main = static_cast<HWND>(window.main_window()->native_handle());
  void* icon = window.program_icon().native_handle();
  const bool has_icon =
      icon != nullptr && SendMessageW(main, WM_GETICON, ICON_BIG, 0) == reinterpret_cast<LRESULT>(icon);
  ShowWindow(main, SW_MINIMIZE);
  write_line("ready icon=" + std::to_string(has_icon ? 1 : 0) +
             " hidden=" + std::to_string(IsWindowVisible(main) ? 0 : 1));
  const int code = window.run_loop();
  write_line("done");
  return code;
}
