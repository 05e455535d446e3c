#include <cerrno>
#include <utility>

#include "platform/desktop.hpp"

// The GTK shell has its own window and tray on other systems: no window of this seam can be made
// there, each attempt fails as not supported, and the requests to a window that was never made do
// nothing.

namespace quorvel::platform {

namespace {

bool not_supported() {
  errno = ENOTSUP;
  return false;
}

}  // namespace

ProgramIcon ProgramIcon::load(int) { return ProgramIcon(); }
ProgramIcon::ProgramIcon(ProgramIcon&& other) noexcept : icon_(std::exchange(other.icon_, nullptr)) {}
ProgramIcon& ProgramIcon::operator=(ProgramIcon&& other) noexcept {
  icon_ = std::exchange(other.icon_, nullptr);
  return *this;
}
ProgramIcon::~ProgramIcon() = default;

TopWindow::TopWindow(Events events) : events_(std::move(events)) {}
TopWindow::~TopWindow() = default;
bool TopWindow::register_class(std::string_view, const ProgramIcon&) { return not_supported(); }
bool TopWindow::open(const TopWindowSettings&) { return not_supported(); }
bool TopWindow::is_minimised() const { return false; }
void TopWindow::restore() {}
void TopWindow::show() {}
void TopWindow::hide() {}
void TopWindow::focus() {}

PopupMenu::~PopupMenu() = default;
bool PopupMenu::create() { return not_supported(); }
bool PopupMenu::append(unsigned, std::string_view) { return not_supported(); }

HostWindow::HostWindow(Events events) : events_(std::move(events)) {}
HostWindow::~HostWindow() = default;
bool HostWindow::register_class(std::string_view) { return not_supported(); }
bool HostWindow::open() { return not_supported(); }
bool HostWindow::add_tray_icon(std::string_view, const ProgramIcon&) { return not_supported(); }
void HostWindow::remove_tray_icon() {}
unsigned HostWindow::pop_up_menu(const PopupMenu&) { return 0; }
bool HostWindow::post_job(std::function<void()>) { return not_supported(); }
bool HostWindow::post_exit(int) { return not_supported(); }
int HostWindow::run_loop() { return exit_code_; }

}  // namespace quorvel::platform
