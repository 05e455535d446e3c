#include "shell/win32/win_shell.hpp"

#include <shellapi.h>

#include <algorithm>
#include <memory>

#include "platform/wide_text.hpp"
#include "shell/win32/error_text.hpp"

namespace quorvel::shell::win32 {

namespace {

constexpr UINT kJobMessage = WM_APP + 2;
constexpr UINT kExitMessage = WM_APP + 3;
constexpr UINT kTrayId = 1;
constexpr UINT kOpenItem = 1;
constexpr UINT kQuitItem = 2;
constexpr DWORD kMainStyle = WS_OVERLAPPEDWINDOW;

// The mouse messages the tray icon sends, as events of the icon.
struct TrayNotification {
  UINT message;
  TrayIconEvent event;
};
using Kind = TrayIconEvent::Kind;
using Button = TrayIconEvent::Button;
using State = TrayIconEvent::State;
constexpr TrayNotification kTrayNotifications[] = {
    {WM_LBUTTONDOWN, {Kind::kClick, Button::kLeft, State::kDown}},
    {WM_LBUTTONUP, {Kind::kClick, Button::kLeft, State::kUp}},
    {WM_RBUTTONDOWN, {Kind::kClick, Button::kRight, State::kDown}},
    {WM_RBUTTONUP, {Kind::kClick, Button::kRight, State::kUp}},
    {WM_MBUTTONDOWN, {Kind::kClick, Button::kMiddle, State::kDown}},
    {WM_MBUTTONUP, {Kind::kClick, Button::kMiddle, State::kUp}},
    {WM_LBUTTONDBLCLK, {Kind::kDoubleClick, Button::kLeft, State::kUp}},
    {WM_MOUSEMOVE, {Kind::kPointerMove, Button::kLeft, State::kUp}},
};

// The outer size of a window whose client area has this size.
SIZE outer_size(int width, int height) {
  RECT rect{0, 0, width, height};
  AdjustWindowRectEx(&rect, kMainStyle, FALSE, 0);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

int icon_metric(int index) {
  const int size = GetSystemMetrics(index);
  return size > 0 ? size : 32;
}

}  // namespace

WinShell::WinShell(WindowConfig window, std::string tray_tooltip)
    : settings_(std::move(window)), tray_tooltip_(std::move(tray_tooltip)), instance_(GetModuleHandleW(nullptr)) {}

WinShell::~WinShell() {
  remove_tray();
  if (tray_menu_ != nullptr) DestroyMenu(tray_menu_);
  if (main_ != nullptr) DestroyWindow(main_);
  if (host_ != nullptr) DestroyWindow(host_);
  if (icon_ != nullptr) DestroyIcon(icon_);
}

std::expected<void, std::string> WinShell::open() {
  // The program file's icon group, at the size the system draws window icons.
  icon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON,
                                        icon_metric(SM_CXICON), icon_metric(SM_CYICON), LR_DEFAULTCOLOR));
  WNDCLASSEXW host_class{};
  host_class.cbSize = sizeof host_class;
  host_class.lpfnWndProc = window_proc<&WinShell::on_host_message>;
  host_class.hInstance = instance_;
  host_class.lpszClassName = kHostWindowClass;
  if (RegisterClassExW(&host_class) == 0) {
    return std::unexpected(system_error("the shell's window class could not be registered"));
  }
  // Never shown: it takes the tray's notifications, owns the tray menu and runs other threads' jobs.
  host_ = CreateWindowExW(WS_EX_TOOLWINDOW, kHostWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance_,
                          this);
  if (host_ == nullptr) return std::unexpected(system_error("the shell's window could not be created"));
  return {};
}

std::expected<void, std::string> WinShell::create_windows() {
  WNDCLASSEXW main_class{};
  main_class.cbSize = sizeof main_class;
  main_class.lpfnWndProc = window_proc<&WinShell::on_main_message>;
  main_class.hInstance = instance_;
  main_class.hIcon = icon_;
  main_class.hIconSm = icon_;
  main_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the standard arrow
  main_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  main_class.lpszClassName = kMainWindowClass;
  if (RegisterClassExW(&main_class) == 0) {
    return std::unexpected(system_error("the class of the window \"" + settings_.label + "\" could not be registered"));
  }
  const SIZE size = outer_size(settings_.width, settings_.height);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  RECT work{};
  if (settings_.center && SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
    x = work.left + std::max(0L, (work.right - work.left - size.cx) / 2);
    y = work.top + std::max(0L, (work.bottom - work.top - size.cy) / 2);
  }
  const std::wstring title = platform::widen(settings_.title);
  main_ = CreateWindowExW(0, kMainWindowClass, title.c_str(), kMainStyle, x, y, size.cx, size.cy, nullptr, nullptr,
                          instance_, this);
  if (main_ == nullptr) {
    return std::unexpected(system_error("the window \"" + settings_.label + "\" could not be created"));
  }
  // The web view's seam: a WebView2 controller made here on this window's client area would show
  // the context's page under its policy, with the shell's scripts, and hand the page's IPC
  // messages to a ShellCore as the GTK backend does. This build has no web view (its SDK and
  // runtime are not available to it), so the client area stays empty.
  if (icon_ != nullptr) {
    SendMessageW(main_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(main_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }
  ShowWindow(main_, SW_SHOW);
  UpdateWindow(main_);
  SetForegroundWindow(main_);
  return {};
}

std::expected<void, std::string> WinShell::build_tray() {
  tray_menu_ = CreatePopupMenu();
  if (tray_menu_ == nullptr) return std::unexpected(system_error("the tray menu could not be created"));
  if (!AppendMenuW(tray_menu_, MF_STRING, kOpenItem, L"Open Quorvel Uploader")) {
    return std::unexpected(system_error("the menu item \"open\" could not be created"));
  }
  if (!AppendMenuW(tray_menu_, MF_STRING, kQuitItem, L"Quit")) {
    return std::unexpected(system_error("the menu item \"quit\" could not be created"));
  }
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = host_;
  data.uID = kTrayId;
  data.uFlags = NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  const std::wstring tip = platform::widen(tray_tooltip_);
  tip.copy(data.szTip, std::size(data.szTip) - 1);
  // The tray keeps a copy of the program's icon.
  if (icon_ != nullptr) {
    data.hIcon = CopyIcon(icon_);
    if (data.hIcon != nullptr) data.uFlags |= NIF_ICON;
  }
  const bool added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (data.hIcon != nullptr) DestroyIcon(data.hIcon);
  if (!added) return std::unexpected(system_error("the tray icon \"main\" could not be added"));
  tray_added_ = true;
  return {};
}

void WinShell::show_main_window() {
  if (main_ == nullptr) return;
  // Restoring a window that is not minimised would undo a maximised one.
  if (IsIconic(main_)) ShowWindow(main_, SW_RESTORE);
  ShowWindow(main_, SW_SHOW);
  SetForegroundWindow(main_);
  SetFocus(main_);
}

void WinShell::handle_tray_menu_event(std::string_view id) {
  if (id == "open") {
    show_main_window();
  } else if (id == "quit") {
    request_exit(0);
  }
}

void WinShell::handle_tray_icon_event(const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::kClick && event.button == TrayIconEvent::Button::kLeft &&
      event.state == TrayIconEvent::State::kUp) {
    show_main_window();
  }
}

void WinShell::handle_window_resized() {
  if (main_ != nullptr && IsIconic(main_)) ShowWindow(main_, SW_HIDE);
}

void WinShell::request_exit(int code) {
  if (host_ != nullptr && PostMessageW(host_, kExitMessage, static_cast<WPARAM>(code), 0)) return;
  // The loop cannot take it: the same clean-up, then the end.
  remove_tray();
  ExitProcess(static_cast<UINT>(code));
}

void WinShell::post_to_window_thread(std::function<void()> job) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(job));
  if (host_ != nullptr && PostMessageW(host_, kJobMessage, 0, reinterpret_cast<LPARAM>(boxed.get()))) {
    boxed.release();
  }
}

int WinShell::run_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  remove_tray();
  return exit_code_;
}

void WinShell::show_tray_menu() {
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
  SetForegroundWindow(host_);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(tray_menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, host_, nullptr));
  PostMessageW(host_, WM_NULL, 0, 0);
  if (chosen == kOpenItem) handle_tray_menu_event("open");
  if (chosen == kQuitItem) handle_tray_menu_event("quit");
}

void WinShell::remove_tray() {
  if (!tray_added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = host_;
  data.uID = kTrayId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  tray_added_ = false;
}

template <LRESULT (WinShell::*Handle)(HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK WinShell::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* shell = reinterpret_cast<WinShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (shell == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return (shell->*Handle)(window, message, wparam, lparam);
}

LRESULT WinShell::on_main_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      const SIZE minimum = outer_size(settings_.min_width, settings_.min_height);
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
      return 0;
    }
    case WM_SIZE:
      handle_window_resized();
      return 0;
    case WM_DESTROY:
      // Closing "main" leaves no window: the program ends.
      main_ = nullptr;
      request_exit(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

LRESULT WinShell::on_host_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kJobMessage: {
      std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lparam));
      if (*job) (*job)();
      return 0;
    }
    case kExitMessage:
      // The first request decides the exit code; the loop ends once the queue is drained.
      if (!exiting_) {
        exiting_ = true;
        exit_code_ = static_cast<int>(wparam);
        PostQuitMessage(exit_code_);
      }
      return 0;
    case kTrayMessage: {
      const auto* found = std::find_if(std::begin(kTrayNotifications), std::end(kTrayNotifications),
                                       [&](const TrayNotification& n) { return n.message == LOWORD(lparam); });
      if (found == std::end(kTrayNotifications)) return 0;
      const TrayIconEvent& event = found->event;
      handle_tray_icon_event(event);
      // The shell's own part: releasing the right button opens the menu at the pointer.
      if (event.kind == Kind::kClick && event.button == Button::kRight && event.state == State::kUp) {
        show_tray_menu();
      }
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace quorvel::shell::win32
