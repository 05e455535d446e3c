#pragma once
// The desktop shell's Win32 backend: the window "main" (a plain window: the web view is not part of
// this build, see create_windows), the tray icon with its menu, minimising to the tray, the jobs
// other threads hand to the window's thread, and the way the program ends.

#include <windows.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"

namespace quorvel::shell::win32 {

// The icon group resource that holds the program's icon.
inline constexpr WORD kProgramIconId = 32512;

// The window classes of "main" and of the shell's own hidden window, and the message with which
// the tray icon reports to the latter (its low word the mouse message).
inline constexpr const wchar_t* kMainWindowClass = L"QuorvelMainWindow";
inline constexpr const wchar_t* kHostWindowClass = L"QuorvelShellHost";
inline constexpr UINT kTrayMessage = WM_APP + 1;

// What the tray icon reports, as the tray's handler sees it.
struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kPointerMove };
  enum class Button { kLeft, kRight, kMiddle };
  enum class State { kDown, kUp };
  Kind kind = Kind::kClick;
  Button button = Button::kLeft;
  State state = State::kDown;
};

class WinShell {
 public:
  // `window` is the configuration's "main"; its sizes are of the client area.
  WinShell(WindowConfig window, std::string tray_tooltip);
  ~WinShell();
  WinShell(const WinShell&) = delete;
  WinShell& operator=(const WinShell&) = delete;

  // The shell's own hidden window, which takes the tray's notifications and the jobs of other
  // threads. Before anything else; the error is the system's.
  std::expected<void, std::string> open();
  // The windows of the configuration: "main", visible, centred.
  std::expected<void, std::string> create_windows();
  // The tray icon "main" with its two-item menu; the last step of the setup step.
  std::expected<void, std::string> build_tray();

  // Restores, shows and focuses "main", each step whatever the one before did.
  void show_main_window();
  void handle_tray_menu_event(std::string_view id);
  void handle_tray_icon_event(const TrayIconEvent& event);
  // Hides "main" once it is minimised, so that only the tray icon is left.
  void handle_window_resized();
  // Asks the event loop to end with this exit code; from any thread.
  void request_exit(int code);
  // Runs `job` on the window's thread (the thread that called open), later; from any thread.
  void post_to_window_thread(std::function<void()> job);

  // Runs the event loop until an exit is requested or "main" is gone; gives the exit code.
  int run_loop();

  // The program's icon at the system's icon size, or nullptr when the program file has none.
  HICON program_icon() const { return icon_; }
  HWND main_window() const { return main_; }
  HMENU tray_menu() const { return tray_menu_; }
  bool has_tray_icon() const { return tray_added_; }

 private:
  // The window procedure of a window made with this shell as its creation parameter.
  template <LRESULT (WinShell::*Handle)(HWND, UINT, WPARAM, LPARAM)>
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_main_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT on_host_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void show_tray_menu();
  void remove_tray();

  WindowConfig settings_;
  std::string tray_tooltip_;
  HINSTANCE instance_;
  HICON icon_ = nullptr;
  HWND host_ = nullptr;
  HWND main_ = nullptr;
  HMENU tray_menu_ = nullptr;
  bool tray_added_ = false;
  int exit_code_ = 0;
  bool exiting_ = false;
};

}  // namespace quorvel::shell::win32
