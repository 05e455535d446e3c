#pragma once
// Helpers for tests of real windows on the private desktop (see with-desktop.sh).

#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::gui_test {

// Opens GTK on the test's display (once) and gives its X connection.
Display* display();

// Runs the GLib main loop until `done` holds or the time is up; gives `done()`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
void spin_for(std::chrono::milliseconds time);

// Removes a test's folder once nothing writes into it any more: the web view's helper processes
// outlive the window that started them by a moment and write the page's storage on their way out,
// so a removal can meet a file created after it emptied a folder. False when the folder is still
// there after the limit for a hang.
bool remove_folder_once_left(const std::filesystem::path& folder);

bool wait_for_window_manager();
bool wait_for_tray_host();

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

std::vector<Window> all_windows();
std::optional<long> window_pid(Window window);
std::string window_name(Window window);
std::string window_class(Window window);  // the resource name
bool is_viewable(Window window);
bool is_override_redirect(Window window);
Rect screen_rect(Window window);
// The program's top-level window (a client of the window manager) with this pid and title.
std::optional<Window> find_client(long pid, const std::string& title);
Window active_window();

struct MinSize {
  int width = 0;
  int height = 0;
};
std::optional<MinSize> min_size_hint(Window window);

void click(int x, int y, unsigned button);
void press_and_release_at_center(const Rect& rect, unsigned button);
void close_window(Window window);   // WM_DELETE_WINDOW, as the close button sends
void iconify(Window window);

// Saves the whole screen as a PNG in the artifacts folder.
bool screenshot(const std::string& file_name);

}  // namespace quorvel::gui_test
