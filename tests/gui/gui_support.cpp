/*
 * Lets a test watch and drive real X11 windows over the one connection that GTK opens on the first
 * call of display(). Window state is read from X properties and attributes, while input goes out
 * as XTest events or client messages. Programs react to these in their own time, so a test sends
 * first and then waits with spin_until, which keeps the GLib loop turning between checks. A window
 * that has vanished reads as empty or false, because display() also installs an error handler that
 * ignores X errors.
 */
#include "gui_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <thread>

#include "support/hang_limit.hpp"

namespace quorvel::gui_test {

namespace {

Atom atom(const char* name) { return XInternAtom(display(), name, False); }

std::vector<unsigned long> cardinal_property(Window window, const char* name, Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  // The 1024 counts 32-bit units, so a longer list is cut there. A property of another type
  // succeeds with a count of zero, and its data must still be freed.
  if (XGetWindowProperty(display(), window, atom(name), 0, 1024, False, type, &actual_type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      // Xlib hands over format 32 items as C longs, 8 bytes each on 64-bit Linux, so reading them
      // as 32-bit integers would split the values.
      auto* longs = reinterpret_cast<unsigned long*>(data);
      values.assign(longs, longs + count);
    }
    XFree(data);
  }
  return values;
}

void collect(Window window, std::vector<Window>& out) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // A window destroyed during the walk ends just its own branch.
  if (XQueryTree(display(), window, &root, &parent, &children, &count) == 0) return;
  for (unsigned int i = 0; i < count; ++i) {
    out.push_back(children[i]);
    collect(children[i], out);
  }
  if (children != nullptr) XFree(children);
}

// Xlib's default handler ends the process on an error such as BadWindow.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

Display* display() {
  // The backend must be fixed before gtk_init opens the display; on another backend there would be
  // no X connection to return.
  static Display* x = [] {
    gdk_set_allowed_backends("x11");
    gtk_init(nullptr, nullptr);
    // Windows come and go while the tests look at them.
    XSetErrorHandler(&ignore_errors);
    return gdk_x11_get_default_xdisplay();
  }();
  return x;
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it runs at least once even with a limit of
  // zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block; the pause comes only when nothing was dispatched, so pending
    // events are not delayed.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void spin_for(std::chrono::milliseconds time) {
  auto until = std::chrono::steady_clock::now() + time;
  // The extra second lets the condition end the wait, not the limit.
  spin_until([&] { return std::chrono::steady_clock::now() >= until; }, time + std::chrono::seconds(1));
}

bool remove_folder_once_left(const std::filesystem::path& folder) {
  return spin_until(
      [&] {
        std::error_code error;
        // With the error code a failed removal is tried again on the next turn instead of
        // throwing.
        std::filesystem::remove_all(folder, error);
        return !error && !std::filesystem::exists(folder, error);
      },
      test::kHangLimit);
}

bool wait_for_window_manager() {
  return spin_until([] {
    return !cardinal_property(DefaultRootWindow(display()), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
  });
}

bool wait_for_tray_host() {
  return spin_until([] { return XGetSelectionOwner(display(), atom("_NET_SYSTEM_TRAY_S0")) != None; });
}

std::vector<Window> all_windows() {
  std::vector<Window> windows;
  collect(DefaultRootWindow(display()), windows);
  return windows;
}

std::optional<long> window_pid(Window window) {
  auto values = cardinal_property(window, "_NET_WM_PID", XA_CARDINAL);
  if (values.empty()) return std::nullopt;
  return static_cast<long>(values.front());
}

std::string window_name(Window window) {
  char* name = nullptr;
  std::string text;
  if (XFetchName(display(), window, &name) != 0 && name != nullptr) {
    text = name;
    XFree(name);
  }
  return text;
}

std::string window_class(Window window) {
  XClassHint hint{};
  std::string text;
  if (XGetClassHint(display(), window, &hint) != 0) {
    if (hint.res_name != nullptr) text = hint.res_name;
    // Xlib allocates both strings, so both are freed although only the name is used.
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  return text;
}

bool is_viewable(Window window) {
  XWindowAttributes attributes{};
  // IsViewable also needs every ancestor mapped, so a mapped window inside an unmapped frame
  // counts as hidden.
  return XGetWindowAttributes(display(), window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool is_override_redirect(Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display(), window, &attributes) != 0 && attributes.override_redirect != 0;
}

Rect screen_rect(Window window) {
  XWindowAttributes attributes{};
  Rect rect;
  if (XGetWindowAttributes(display(), window, &attributes) == 0) return rect;
  Window child = 0;
  // The attributes give a position relative to the parent, which may be a window manager's frame,
  // so the window's origin is translated to the root.
  XTranslateCoordinates(display(), window, DefaultRootWindow(display()), 0, 0, &rect.x, &rect.y, &child);
  rect.width = attributes.width;
  rect.height = attributes.height;
  return rect;
}

std::optional<Window> find_client(long pid, const std::string& title) {
  for (unsigned long id : cardinal_property(DefaultRootWindow(display()), "_NET_CLIENT_LIST", XA_WINDOW)) {
    auto window = static_cast<Window>(id);
    // A window without a pid property gives nullopt, which equals no pid.
    if (window_pid(window) == pid && window_name(window) == title) return window;
  }
  return std::nullopt;
}

Window active_window() {
  auto values = cardinal_property(DefaultRootWindow(display()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return values.empty() ? None : static_cast<Window>(values.front());
}

std::optional<MinSize> min_size_hint(Window window) {
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(display(), window, &hints, &supplied) == 0 || (hints.flags & PMinSize) == 0) {
    return std::nullopt;
  }
  return MinSize{hints.min_width, hints.min_height};
}

void click(int x, int y, unsigned button) {
  // The pointer moves first because button events land wherever it is; -1 means the screen it is
  // on.
  XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display(), button, True, CurrentTime);
  XTestFakeButtonEvent(display(), button, False, CurrentTime);
  XFlush(display());
}

void press_and_release_at_center(const Rect& rect, unsigned button) {
  // Integer division rounds down: x 100 with width 25 clicks at 112.
  click(rect.x + rect.width / 2, rect.y + rect.height / 2, button);
}

void close_window(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom("WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window, which may
  // then close it itself.
  XSendEvent(display(), window, False, NoEventMask, &event);
  XFlush(display());
}

void iconify(Window window) {
  XIconifyWindow(display(), window, DefaultScreen(display()));
  XFlush(display());
}

bool screenshot(const std::string& file_name) {
  // GDK must already be open here, so display() has to be called earlier.
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (shot == nullptr) return false;
  std::string path = (std::filesystem::path(QUORVEL_GUI_ARTIFACTS) / file_name).string();
  bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr) != 0;
  g_object_unref(shot);
  return saved;
}

}  // namespace quorvel::gui_test
