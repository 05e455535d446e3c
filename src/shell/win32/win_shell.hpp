#pragma once
// The desktop shell's Windows backend: the window "main" (a plain window: the web view is not part
// of this build, see create_windows), the tray icon with its menu, minimising to the tray, the
// folder dialog that the commands' context points at, the jobs other threads hand to the window's
// thread, and the way the program ends.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "platform/win32/desktop.hpp"
#include "platform/folder_pick.hpp"
#include "shell/app_config.hpp"

namespace quorvel::shell::win32 {

// The icon group resource that holds the program's icon.
inline constexpr int kProgramIconId = 32512;

// The window classes of "main" and of the shell's own hidden window.
inline constexpr std::string_view kMainWindowClass = "QuorvelMainWindow";
inline constexpr std::string_view kHostWindowClass = "QuorvelShellHost";

// What the tray icon reports, as the tray's handler sees it.
using TrayIconEvent = platform::TrayIconEvent;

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

  // The system's folder dialog, made on the window's thread and modal to "main" when the request
  // names it. Never blocks the caller. A dialog that cannot be shown goes away unanswered.
  void pick_folder(platform::FolderPickRequest request, platform::FolderPickCallback on_done);

  // The program's icon at the system's icon size (empty when the program file has none), the
  // window "main" (nullptr before create_windows), the tray menu (nullptr before build_tray).
  const platform::ProgramIcon& program_icon() const { return icon_; }
  const platform::TopWindow* main_window() const { return main_.get(); }
  const platform::PopupMenu* tray_menu() const { return tray_menu_.get(); }
  bool has_tray_icon() const { return host_ && host_->has_tray_icon(); }

 private:
  void on_tray_event(const TrayIconEvent& event);
  void show_tray_menu();

  WindowConfig settings_;
  std::string tray_tooltip_;
  // In the order in which they go, last first: the tray and its menu, "main", the hidden window
  // (which takes the exit request of a "main" that goes), the icon they all show.
  platform::ProgramIcon icon_;
  std::unique_ptr<platform::HostWindow> host_;
  std::unique_ptr<platform::TopWindow> main_;
  std::unique_ptr<platform::PopupMenu> tray_menu_;
};

// Points the commands' context at the shell's folder dialog. The shell must outlive the commands.
void connect_commands(WinShell& shell, net::CommandContext& commands);

}  // namespace quorvel::shell::win32
