/*
 * Lets a later launch detect a running copy and hand data to it. A named mutex tells whether
 * another holder already exists, and a hidden window, whose class and title are the same name, can
 * be looked up by that name alone. The sender passes its bytes in a WM_COPYDATA message, and the
 * window's procedure hands them to the receiver callback on the thread that opened the window. The
 * launch's own arguments are also provided here as UTF-8.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/win32/instance_window.hpp"
#include "platform/wide_text.hpp"

namespace quorvel::platform {

namespace {

HWND hwnd_of(void* window) { return static_cast<HWND>(window); }

}  // namespace

// ---- NamedMutex ---------------------------------------------------------------------------------

std::optional<NamedMutex> NamedMutex::create(std::string_view name) {
  // FALSE leaves the mutex unowned: its existence is the signal, and nobody ever waits on it here.
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, widen(name).c_str());
  if (mutex == nullptr) return std::nullopt;
  // The call gives a valid handle whether it made the mutex or opened an existing one, so only the
  // last error tells the two apart.
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  return NamedMutex(SystemHandle(reinterpret_cast<std::intptr_t>(mutex)), existed);
}

// ---- MessageWindow ------------------------------------------------------------------------------

MessageWindow::MessageWindow(Receiver receiver) : receiver_(std::move(receiver)) {}

MessageWindow::~MessageWindow() {
  // The window goes first, because a class cannot be unregistered while one of its windows exists.
  if (window_ != nullptr) ::DestroyWindow(hwnd_of(window_));
  if (!class_name_.empty()) ::UnregisterClassW(class_name_.c_str(), ::GetModuleHandleW(nullptr));
}

namespace {

LRESULT CALLBACK message_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Points at the receiver_ member itself, which stays in place because MessageWindow can be
  // neither copied nor moved.
  auto* receiver = reinterpret_cast<const MessageWindow::Receiver*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_COPYDATA && receiver != nullptr) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data == nullptr) return FALSE;
    // The bytes are valid only while this message is being handled, so a receiver that needs them
    // later must copy them.
    std::string_view bytes(static_cast<const char*>(data->lpData), data->lpData == nullptr ? 0 : data->cbData);
    return *receiver && (*receiver)(data->dwData, bytes) ? TRUE : FALSE;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

bool MessageWindow::open(std::string_view name) {
  const std::wstring wide_name = widen(name);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = message_window_proc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = wide_name.c_str();
  if (::RegisterClassExW(&window_class) == 0) return false;
  // Recorded before the window is created, so that the destructor unregisters the class even if
  // the creation fails.
  class_name_ = wide_name;
  // Zero size, never shown and never activated: it is there to be found and to receive.
  window_ = ::CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, wide_name.c_str(), wide_name.c_str(), WS_POPUP, 0,
                              0, 0, 0, nullptr, nullptr, window_class.hInstance, &receiver_);
  return window_ != nullptr;
}

// ---- The sender ---------------------------------------------------------------------------------

bool send_copy_data(std::string_view name, std::uint64_t id, std::string_view data, std::chrono::milliseconds limit) {
  const std::wstring wide_name = widen(name);
  // FindWindowW searches top-level windows only, which is why the receiver is a hidden popup and
  // not a message-only window.
  const HWND window = ::FindWindowW(wide_name.c_str(), wide_name.c_str());
  if (window == nullptr) return false;
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  // Only a process that is allowed may bring its window to the front.
  if (process != 0) ::AllowSetForegroundWindow(process);
  // lpData is a pointer to non-const data, hence the copy; it lives until the blocking send has
  // returned.
  std::string bytes(data);
  COPYDATASTRUCT message{};
  message.dwData = static_cast<ULONG_PTR>(id);
  message.cbData = static_cast<DWORD>(bytes.size());
  message.lpData = bytes.data();
  DWORD_PTR answer = 0;
  ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message), SMTO_ABORTIFHUNG,
                        static_cast<UINT>(limit.count()), &answer);
  // True means that the window was found. A timeout or a refusal by the receiver is not reported.
  return true;
}

std::vector<std::string> launch_arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  if (LPWSTR* split = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    // All the strings lie in the one block that LocalFree releases, so they are converted before
    // it is freed. If the split fails, the result is empty.
    for (int i = 0; i < count; ++i) arguments.push_back(lossy_narrow(split[i]));
    ::LocalFree(split);
  }
  return arguments;
}

}  // namespace quorvel::platform
