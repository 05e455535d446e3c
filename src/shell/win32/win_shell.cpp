#include "shell/win32/win_shell.hpp"

#include "platform/folder_dialog.hpp"
#include "platform/process.hpp"
#include "shell/win32/error_text.hpp"

namespace quorvel::shell::win32 {

namespace {

// The tray menu, in its order: the id each item reports to the menu's handler, and its text.
struct TrayMenuItem {
  unsigned command;
  std::string_view id;
  std::string_view text;
};
constexpr TrayMenuItem kTrayMenu[] = {
    {1, "open", "Open Quorvel Uploader"},
    {2, "quit", "Quit"},
};

}  // namespace

WinShell::WinShell(WindowConfig window, std::string tray_tooltip)
    : settings_(std::move(window)), tray_tooltip_(std::move(tray_tooltip)) {}

WinShell::~WinShell() {
  if (host_) host_->remove_tray_icon();
}

std::expected<void, std::string> WinShell::open() {
  icon_ = platform::ProgramIcon::load(kProgramIconId);
  host_ = std::make_unique<platform::HostWindow>(
      platform::HostWindow::Events{.tray = [this](const TrayIconEvent& event) { on_tray_event(event); }});
  if (!host_->register_class(kHostWindowClass)) {
    return std::unexpected(system_error("the shell's window class could not be registered"));
  }
  if (!host_->open()) return std::unexpected(system_error("the shell's window could not be created"));
  return {};
}

std::expected<void, std::string> WinShell::create_windows() {
  main_ = std::make_unique<platform::TopWindow>(platform::TopWindow::Events{
      .resized = [this] { handle_window_resized(); },
      // Closing "main" leaves no window: the program ends.
      .destroyed = [this] { request_exit(0); },
  });
  if (!main_->register_class(kMainWindowClass, icon_)) {
    return std::unexpected(system_error("the class of the window \"" + settings_.label + "\" could not be registered"));
  }
  const platform::TopWindowSettings window{
      .title = settings_.title,
      .width = settings_.width,
      .height = settings_.height,
      .min_width = settings_.min_width,
      .min_height = settings_.min_height,
      .center = settings_.center,
  };
  // The web view's seam: a WebView2 controller made here on this window's client area would show
  // the context's page under its policy, with the shell's scripts, and hand the page's IPC
  // messages to a ShellCore as the GTK backend does. This build has no web view (its SDK and
  // runtime are not available to it), so the client area stays empty.
  if (!main_->open(window)) {
    return std::unexpected(system_error("the window \"" + settings_.label + "\" could not be created"));
  }
  return {};
}

std::expected<void, std::string> WinShell::build_tray() {
  tray_menu_ = std::make_unique<platform::PopupMenu>();
  if (!tray_menu_->create()) return std::unexpected(system_error("the tray menu could not be created"));
  for (const TrayMenuItem& item : kTrayMenu) {
    if (!tray_menu_->append(item.command, item.text)) {
      return std::unexpected(system_error("the menu item \"" + std::string(item.id) + "\" could not be created"));
    }
  }
  if (!host_->add_tray_icon(tray_tooltip_, icon_)) {
    return std::unexpected(system_error("the tray icon \"main\" could not be added"));
  }
  return {};
}

void WinShell::show_main_window() {
  if (!main_ || !main_->is_open()) return;
  // Restoring a window that is not minimised would undo a maximised one.
  if (main_->is_minimised()) main_->restore();
  main_->show();
  main_->focus();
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
  if (main_ && main_->is_minimised()) main_->hide();
}

void WinShell::request_exit(int code) {
  if (host_ && host_->post_exit(code)) return;
  // The loop cannot take it: the same clean-up, then the end.
  if (host_) host_->remove_tray_icon();
  platform::end_process_now(code);
}

void WinShell::post_to_window_thread(std::function<void()> job) {
  if (host_) host_->post_job(std::move(job));
}

int WinShell::run_loop() {
  const int code = host_ ? host_->run_loop() : 0;
  if (host_) host_->remove_tray_icon();
  return code;
}

void WinShell::pick_folder(platform::FolderPickRequest request, platform::FolderPickCallback on_done) {
  // The dialog runs the thread's messages while it is open, so the window and the tray stay alive.
  post_to_window_thread([this, request = std::move(request), on_done = std::move(on_done)] {
    void* owner = request.parent_window == settings_.label && main_ && main_->is_open() ? main_->native_handle() : nullptr;
    auto answer = platform::show_folder_dialog(request, owner);
    if (answer) on_done(std::move(*answer));
  });
}

void connect_commands(WinShell& shell, net::CommandContext& commands) {
  commands.pick_folder = [&shell](platform::FolderPickRequest request, platform::FolderPickCallback on_done) {
    shell.pick_folder(std::move(request), std::move(on_done));
  };
}

void WinShell::on_tray_event(const TrayIconEvent& event) {
  handle_tray_icon_event(event);
  // The shell's own part: releasing the right button opens the menu at the pointer.
  if (event.kind == TrayIconEvent::Kind::kClick && event.button == TrayIconEvent::Button::kRight &&
      event.state == TrayIconEvent::State::kUp) {
    show_tray_menu();
  }
}

void WinShell::show_tray_menu() {
  if (!tray_menu_) return;
  const unsigned chosen = host_->pop_up_menu(*tray_menu_);
  for (const TrayMenuItem& item : kTrayMenu) {
    if (item.command == chosen) handle_tray_menu_event(item.id);
  }
}

}  // namespace quorvel::shell::win32
