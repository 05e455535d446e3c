/*
 * Wraps the Win32 calls for an icon, a top-level window, a popup menu and a hidden window that
 * serves the tray and other threads. Both window classes share one procedure template, which finds
 * the owning object through the window's user data and passes the message to that object's
 * handler. Other threads reach the hidden window by posting messages, and the event loop runs
 * their requests on its own thread. For both windows the class has to be registered before the
 * window is opened, and the tray icon needs the hidden window to be open.
 */
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "platform/win32/desktop.hpp"
#include "platform/wide_text.hpp"

namespace quorvel::platform {

namespace {

constexpr UINT kTrayMessage = kTrayNotifyMessage;
// Posted by post_job() and post_exit(). The numbers from WM_APP up are left to applications, and
// these must differ from each other and from the tray's, since one switch tells them apart.
constexpr UINT kJobMessage = WM_APP + 2;
constexpr UINT kExitMessage = WM_APP + 3;
constexpr UINT kTrayId = 1;
// outer_size() and the window's creation must use the same style; otherwise the client area would
// not get the size asked for.
constexpr DWORD kTopStyle = WS_OVERLAPPEDWINDOW;

// The header spells the number out because it does without <windows.h>; this ties it to the
// system's constant.
static_assert(kTrayMessage == WM_APP + 1);

// The mouse messages the tray icon sends, as events of the icon.
struct TrayNotification {
  UINT message;
  TrayIconEvent event;
};
using Kind = TrayIconEvent::Kind;
using Button = TrayIconEvent::Button;
using State = TrayIconEvent::State;
// A mouse message that is not listed here is dropped. For a pointer move the button and state are
// only fillers, and a double click counts as up although it arrives with the second press.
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

HWND hwnd_of(void* window) { return static_cast<HWND>(window); }
HICON hicon_of(void* icon) { return static_cast<HICON>(icon); }
HMENU hmenu_of(void* menu) { return static_cast<HMENU>(menu); }

// The outer size of a window whose client area has this size.
SIZE outer_size(int width, int height) {
  RECT rect{0, 0, width, height};
  ::AdjustWindowRectEx(&rect, kTopStyle, FALSE, 0);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

int icon_metric(int index) {
  const int size = ::GetSystemMetrics(index);
  // GetSystemMetrics answers 0 when it fails, and LoadImageW needs a definite size to pick or
  // scale the image to.
  return size > 0 ? size : 32;
}

// The window procedure of a window made with its `Owner` as the creation parameter: `Handle` gets
// each message once the window knows its owner, from its first message on.
template <typename Owner, LRESULT (*Handle)(Owner&, HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The creation parameter is available only in this message, so the owner is stored now for all
  // later ones. The message still goes on to the handler, whose default branch lets the creation
  // proceed.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* owner = reinterpret_cast<Owner*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // An overlapped window gets WM_GETMINMAXINFO before WM_NCCREATE, when no owner is stored yet, so
  // the system's default has to answer it.
  if (owner == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return Handle(*owner, window, message, wparam, lparam);
}

}  // namespace

// ---- ProgramIcon --------------------------------------------------------------------------------

ProgramIcon ProgramIcon::load(int resource_id) {
  // Loaded without LR_SHARED, so the handle belongs to this object and is destroyed with it. A
  // failed load gives null, which is the empty icon.
  return ProgramIcon(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource_id), IMAGE_ICON,
                                  icon_metric(SM_CXICON), icon_metric(SM_CYICON), LR_DEFAULTCOLOR));
}

ProgramIcon::ProgramIcon(ProgramIcon&& other) noexcept : icon_(std::exchange(other.icon_, nullptr)) {}

ProgramIcon& ProgramIcon::operator=(ProgramIcon&& other) noexcept {
  if (this != &other) {
    // The icon held so far is destroyed before the other's handle is taken over; the check for
    // self-assignment keeps this from destroying the very icon that is to be kept.
    if (icon_ != nullptr) ::DestroyIcon(hicon_of(icon_));
    icon_ = std::exchange(other.icon_, nullptr);
  }
  return *this;
}

ProgramIcon::~ProgramIcon() {
  if (icon_ != nullptr) ::DestroyIcon(hicon_of(icon_));
}

// ---- TopWindow ----------------------------------------------------------------------------------

struct TopWindow::Procedure {
  static LRESULT handle(TopWindow& self, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_GETMINMAXINFO: {
        // The settings give the client area, but the system wants the outer size, so the frame and
        // title bar are added.
        const SIZE minimum = outer_size(self.settings_.min_width, self.settings_.min_height);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
        return 0;
      }
      case WM_SIZE:
        // window_ is still null while CreateWindowExW runs, so the sizes set during creation are
        // not reported.
        if (self.window_ != nullptr && self.events_.resized) self.events_.resized();
        return 0;
      case WM_DESTROY:
        // Cleared before the event runs, so that the callback already sees is_open() as false and
        // the destructor does not destroy the window again. Nothing here posts a quit: the
        // thread's loop goes on after this window is gone.
        self.window_ = nullptr;
        if (self.events_.destroyed) self.events_.destroyed();
        return 0;
      default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
  }
};

TopWindow::TopWindow(Events events) : events_(std::move(events)) {}

TopWindow::~TopWindow() {
  // DestroyWindow sends WM_DESTROY before it returns, so the destroyed event runs inside this
  // destructor. It works only on the thread that created the window.
  if (window_ != nullptr) ::DestroyWindow(hwnd_of(window_));
}

bool TopWindow::register_class(std::string_view class_name, const ProgramIcon& icon) {
  const std::wstring name = widen(class_name);
  // Only the handle is kept, and the window class uses it as well, so the icon must outlive the
  // window.
  icon_ = icon.native_handle();
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = owner_proc<TopWindow, &Procedure::handle>;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.hIcon = hicon_of(icon_);
  window_class.hIconSm = hicon_of(icon_);
  window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the standard arrow
  // The system takes a colour index plus one in place of a brush, which leaves no brush to free.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = name.c_str();
  if (::RegisterClassExW(&window_class) == 0) return false;
  class_name_ = name;
  return true;
}

bool TopWindow::open(const TopWindowSettings& settings) {
  // Stored before the window exists because the procedure reads the minimum size from it while the
  // window is being created.
  settings_ = settings;
  const SIZE size = outer_size(settings.width, settings.height);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  RECT work{};
  if (settings.center && ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
    // On a work area from 0 to 1920, an outer width of 1000 gives x = 460. A window larger than
    // the area would give a negative offset; the maximum with 0 keeps its top left corner, and so
    // its title bar, on the screen.
    x = work.left + std::max(0L, (work.right - work.left - size.cx) / 2);
    y = work.top + std::max(0L, (work.bottom - work.top - size.cy) / 2);
  }
  const std::wstring title = widen(settings.title);
  // Known to the window procedure from the first message on, so that the events see it.
  const HWND window = ::CreateWindowExW(0, class_name_.c_str(), title.c_str(), kTopStyle, x, y, size.cx, size.cy,
                                        nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
  if (window == nullptr) return false;
  window_ = window;
  if (icon_ != nullptr) {
    ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }
  ::ShowWindow(window, SW_SHOW);
  ::UpdateWindow(window);
  ::SetForegroundWindow(window);
  return true;
}

bool TopWindow::is_minimised() const { return window_ != nullptr && ::IsIconic(hwnd_of(window_)); }

// SW_RESTORE also takes a maximised window back to its normal size, so a caller that only wants to
// undo minimising has to ask is_minimised() first.
void TopWindow::restore() {
  if (window_ != nullptr) ::ShowWindow(hwnd_of(window_), SW_RESTORE);
}

void TopWindow::show() {
  if (window_ != nullptr) ::ShowWindow(hwnd_of(window_), SW_SHOW);
}

void TopWindow::hide() {
  if (window_ != nullptr) ::ShowWindow(hwnd_of(window_), SW_HIDE);
}

void TopWindow::focus() {
  if (window_ == nullptr) return;
  ::SetForegroundWindow(hwnd_of(window_));
  ::SetFocus(hwnd_of(window_));
}

// ---- PopupMenu ----------------------------------------------------------------------------------

PopupMenu::~PopupMenu() {
  if (menu_ != nullptr) ::DestroyMenu(hmenu_of(menu_));
}

bool PopupMenu::create() {
  menu_ = ::CreatePopupMenu();
  return menu_ != nullptr;
}

bool PopupMenu::append(unsigned id, std::string_view label) {
  // The id must not be 0, because pop_up_menu() gives 0 when nothing was chosen. An ampersand in
  // the label marks the next character as the item's access key.
  return menu_ != nullptr && ::AppendMenuW(hmenu_of(menu_), MF_STRING, id, widen(label).c_str()) != FALSE;
}

// ---- HostWindow ---------------------------------------------------------------------------------

struct HostWindow::Procedure {
  static LRESULT handle(HostWindow& self, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case kJobMessage: {
        // Takes over the function that post_job() let go of, so it is freed after the run, and
        // also when it is empty and nothing runs.
        std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lparam));
        if (*job) (*job)();
        return 0;
      }
      case kExitMessage:
        // The first request decides the exit code; the loop ends once the queue is drained.
        if (!self.exiting_) {
          self.exiting_ = true;
          self.exit_code_ = static_cast<int>(wparam);
          ::PostQuitMessage(self.exit_code_);
        }
        return 0;
      case kTrayMessage: {
        // The mouse message is in the low word of lparam; comparing the whole value would fail
        // whenever the high word is in use.
        const auto* found = std::find_if(std::begin(kTrayNotifications), std::end(kTrayNotifications),
                                         [&](const TrayNotification& n) { return n.message == LOWORD(lparam); });
        if (found != std::end(kTrayNotifications) && self.events_.tray) self.events_.tray(found->event);
        return 0;
      }
      default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
  }
};

HostWindow::HostWindow(Events events) : events_(std::move(events)) {}

HostWindow::~HostWindow() {
  // The shell knows the icon by its window and id, so the icon has to go while the window still
  // exists.
  remove_tray_icon();
  if (window_ != nullptr) ::DestroyWindow(hwnd_of(window_));
}

bool HostWindow::register_class(std::string_view class_name) {
  const std::wstring name = widen(class_name);
  WNDCLASSEXW host_class{};
  host_class.cbSize = sizeof host_class;
  host_class.lpfnWndProc = owner_proc<HostWindow, &Procedure::handle>;
  host_class.hInstance = ::GetModuleHandleW(nullptr);
  // No cursor, background or icon is set, since this window is never drawn.
  host_class.lpszClassName = name.c_str();
  if (::RegisterClassExW(&host_class) == 0) return false;
  class_name_ = name;
  return true;
}

bool HostWindow::open() {
  // Never shown: it takes the tray's notifications, owns the tray menu and runs other threads' jobs.
  window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, class_name_.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), this);
  return window_ != nullptr;
}

bool HostWindow::add_tray_icon(std::string_view tooltip, const ProgramIcon& icon) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_of(window_);
  data.uID = kTrayId;
  data.uFlags = NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  const std::wstring tip = widen(tooltip);
  // Cuts a long tooltip to one unit less than the buffer; the zeroed struct supplies the
  // terminator.
  tip.copy(data.szTip, std::size(data.szTip) - 1);
  // The tray keeps a copy of the icon.
  if (!icon.empty()) {
    data.hIcon = ::CopyIcon(hicon_of(icon.native_handle()));
    // The shell reads only the fields that are flagged. If the copy fails, the icon is still
    // added, with its tooltip but without a picture.
    if (data.hIcon != nullptr) data.uFlags |= NIF_ICON;
  }
  const bool added = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (data.hIcon != nullptr) ::DestroyIcon(data.hIcon);
  tray_added_ = added;
  return added;
}

void HostWindow::remove_tray_icon() {
  // Makes a second call, or one without an icon, do nothing; the destructor relies on this.
  if (!tray_added_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_of(window_);
  data.uID = kTrayId;
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  tray_added_ = false;
}

unsigned HostWindow::pop_up_menu(const PopupMenu& menu) {
  POINT at{};
  ::GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
  ::SetForegroundWindow(hwnd_of(window_));
  // TPM_RETURNCMD makes the call return the chosen id instead of posting a command. While the menu
  // is open the call dispatches the thread's messages itself, so posted jobs and tray events can
  // run before it returns. The empty message posted afterwards lets the menu close properly.
  const auto chosen = static_cast<unsigned>(::TrackPopupMenu(hmenu_of(menu.native_handle()),
                                                             TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x,
                                                             at.y, 0, hwnd_of(window_), nullptr));
  ::PostMessageW(hwnd_of(window_), WM_NULL, 0, 0);
  return chosen;
}

bool HostWindow::post_job(std::function<void()> job) {
  auto boxed = std::make_unique<std::function<void()>>(std::move(job));
  // The box stays owned here until the post has succeeded, so a missing window or a full queue
  // frees the job without running it.
  if (window_ == nullptr || !::PostMessageW(hwnd_of(window_), kJobMessage, 0, reinterpret_cast<LPARAM>(boxed.get()))) {
    return false;
  }
  // The other thread may already have run and freed the job by now; release() only forgets the
  // pointer and does not touch what it points to.
  boxed.release();
  return true;
}

bool HostWindow::post_exit(int code) {
  // A negative code survives the trip: -1 is widened to WPARAM and cut back to -1 by the handler.
  return window_ != nullptr && ::PostMessageW(hwnd_of(window_), kExitMessage, static_cast<WPARAM>(code), 0) != FALSE;
}

int HostWindow::run_loop() {
  MSG message;
  // GetMessageW gives 0 for a quit and -1 for an error, so the test for more than 0 ends the loop
  // on both.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // Taken from the field and not from the quit message, so a quit that did not come through
  // post_exit() gives 0.
  return exit_code_;
}

}  // namespace quorvel::platform
