#pragma once
// The desktop's windows as the Windows shell uses them: the program file's icon, a plain top-level
// window, a popup menu, and the hidden window of the shell's own thread that takes the tray icon's
// notifications and the jobs and exit requests of other threads, with the event loop of that thread.
// Each call that can fail answers false; last_system_error() then says why. A seam only Windows has:
// the GTK shell makes its own window and tray.

#include <functional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// What the tray icon reports: a press (down) or a release (up) of a button, a double click, or the
// pointer moving over it.
struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kPointerMove };
  enum class Button { kLeft, kRight, kMiddle };
  enum class State { kDown, kUp };
  Kind kind = Kind::kClick;
  Button button = Button::kLeft;
  State state = State::kDown;
};

// The message with which the tray icon reports to the hidden window on Windows (WM_APP + 1), its
// low word the mouse message: a program that drives the shell from outside posts it as clicks.
inline constexpr unsigned kTrayNotifyMessage = 0x8000 + 1;

// The program file's icon, at the size the system draws a window's icon.
class ProgramIcon {
 public:
  // No icon.
  ProgramIcon() = default;
  // The icon group `resource_id` of the program file; an empty icon when the file has none.
  static ProgramIcon load(int resource_id);
  ProgramIcon(ProgramIcon&& other) noexcept;
  ProgramIcon& operator=(ProgramIcon&& other) noexcept;
  ~ProgramIcon();

  bool empty() const { return icon_ == nullptr; }
  // The system's icon handle, for a test that compares it with a window's.
  void* native_handle() const { return icon_; }

 private:
  explicit ProgramIcon(void* icon) : icon_(icon) {}
  void* icon_ = nullptr;
};

// The sizes are of the client area: at first, and the least it may be resized to.
struct TopWindowSettings {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = false;  // on the work area of the screen
};

// A plain top-level window with a title bar, resizable, on the thread that opened it. Closing it
// destroys it.
class TopWindow {
 public:
  struct Events {
    std::function<void()> resized;    // its size or its minimised state changed
    std::function<void()> destroyed;  // it is gone; every request afterwards does nothing
  };

  explicit TopWindow(Events events);
  ~TopWindow();
  TopWindow(const TopWindow&) = delete;
  TopWindow& operator=(const TopWindow&) = delete;

  // The window class called `class_name`, with the standard arrow, the system's window colour and
  // `icon` (when it is not empty).
  bool register_class(std::string_view class_name, const ProgramIcon& icon);
  // Opens the window of the registered class, shows it and brings it to the front.
  bool open(const TopWindowSettings& settings);

  bool is_open() const { return window_ != nullptr; }
  bool is_minimised() const;
  void restore();
  void show();
  void hide();
  // Brings it to the front with the keyboard focus.
  void focus();
  // The system's window handle, for a test that asks the system about the window.
  void* native_handle() const { return window_; }

 private:
  struct Procedure;
  Events events_;
  TopWindowSettings settings_;
  void* icon_ = nullptr;  // not owned
  void* window_ = nullptr;
  std::wstring class_name_;
};

// A popup menu of plain items, each with a non-zero id.
class PopupMenu {
 public:
  PopupMenu() = default;
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  bool create();
  bool append(unsigned id, std::string_view label);
  // The system's menu handle, for a test that reads the items back.
  void* native_handle() const { return menu_; }

 private:
  void* menu_ = nullptr;
};

// The shell's hidden window: never shown, on the thread whose event loop runs the shell. It owns the
// tray icon and takes its notifications, runs the jobs that other threads post, and ends the loop.
class HostWindow {
 public:
  struct Events {
    std::function<void(const TrayIconEvent&)> tray;
  };

  explicit HostWindow(Events events);
  // Removes the tray icon, then the window.
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  bool register_class(std::string_view class_name);
  bool open();

  // The tray icon, with `tooltip` and a copy of `icon` (none when it is empty).
  bool add_tray_icon(std::string_view tooltip, const ProgramIcon& icon);
  void remove_tray_icon();
  bool has_tray_icon() const { return tray_added_; }
  // Opens `menu` at the pointer for the tray and waits for it to close: the chosen item's id, or 0.
  unsigned pop_up_menu(const PopupMenu& menu);

  // From any thread: `job` runs later on this window's thread. false when the window cannot take it.
  bool post_job(std::function<void()> job);
  // From any thread: the event loop ends with `code` once the jobs already posted have run; the
  // first request decides the code. false when the window cannot take it.
  bool post_exit(int code);
  // Runs the thread's event loop, which delivers the messages of every window of the thread, until
  // an exit is posted or the thread is told to quit; gives the exit code.
  int run_loop();

 private:
  struct Procedure;
  Events events_;
  void* window_ = nullptr;
  std::wstring class_name_;
  bool tray_added_ = false;
  int exit_code_ = 0;
  bool exiting_ = false;
};

}  // namespace quorvel::platform
