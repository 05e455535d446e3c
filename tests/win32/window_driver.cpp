// Drives the program's window from outside, as a user would, and reports its state:
//   window_driver wait <visible 0|1> <iconic 0|1>  waits until "main" exists in that state
//   window_driver minimise | tray-click | close    acts on the running program
//   window_driver tray-menu <n>                    opens the tray menu with the right button and
//                                                  chooses its n-th item with the keyboard
// "wait" prints the state it found ("visible=1 iconic=0") and ends with 0, or with 1 when
// the state did not come within the limit; the actions end with 0 once the request was sent.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/win32/desktop.hpp"
#include "platform/wide_text.hpp"
#include "shell/win32/win_shell.hpp"

namespace win32 = quorvel::shell::win32;

namespace {

// Only for a program that never reaches the state; a loaded machine gets there far sooner.
constexpr auto kLimit = std::chrono::minutes(2);

HWND find_window(std::string_view window_class) {
  return FindWindowW(quorvel::platform::widen(window_class).c_str(), nullptr);
}

HWND main_window() { return find_window(win32::kMainWindowClass); }
HWND host_window() { return find_window(win32::kHostWindowClass); }

struct State {
  int visible;
  int iconic;
};

State state_of(HWND window) { return {IsWindowVisible(window) ? 1 : 0, IsIconic(window) ? 1 : 0}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "wait") == 0) {
    const int visible = argv[2][0] - '0';
    const int iconic = argv[3][0] - '0';
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    State state{-1, -1};
    while (std::chrono::steady_clock::now() < deadline) {
      if (HWND window = main_window()) {
        state = state_of(window);
        if (state.visible == visible && state.iconic == iconic) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("visible=%d iconic=%d\n", state.visible, state.iconic);
    return state.visible == visible && state.iconic == iconic ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "tray-menu") == 0) {
    HWND host = host_window();
    if (host == nullptr) return 1;
    PostMessageW(host, quorvel::platform::kTrayNotifyMessage, 1, WM_RBUTTONDOWN);
    PostMessageW(host, quorvel::platform::kTrayNotifyMessage, 1, WM_RBUTTONUP);
    // The open menu is a window of the system's menu class.
    HWND menu = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (menu == nullptr && std::chrono::steady_clock::now() < deadline) {
      HWND found = FindWindowW(L"#32768", nullptr);
      if (found != nullptr && IsWindowVisible(found)) {
        menu = found;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (menu == nullptr) return 1;
    for (int i = argv[2][0] - '0'; i > 0; --i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    return PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0) ? 0 : 1;
  }
  if (argc != 2) return 2;
  HWND window = main_window();
  if (window == nullptr) return 1;
  if (std::strcmp(argv[1], "minimise") == 0) {
    ShowWindow(window, SW_MINIMIZE);
    return 0;
  }
  if (std::strcmp(argv[1], "close") == 0) return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  if (std::strcmp(argv[1], "tray-click") == 0) {
    HWND host = host_window();
    if (host == nullptr) return 1;
    const bool sent = PostMessageW(host, quorvel::platform::kTrayNotifyMessage, 1, WM_LBUTTONDOWN) &&
                      PostMessageW(host, quorvel::platform::kTrayNotifyMessage, 1, WM_LBUTTONUP);
    return sent ? 0 : 1;
  }
  return 2;
}
