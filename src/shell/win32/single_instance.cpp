#include "shell/win32/single_instance.hpp"

#include <shellapi.h>

#include <vector>

#include "platform/wide_text.hpp"
#include "shell/win32/error_text.hpp"

namespace quorvel::shell::win32 {

namespace {

// A running instance whose loop hangs must not hold up a launch for good.
constexpr UINT kSendLimitMs = 10000;

// Sends the launch as one copy-data message: the text with its zero byte.
void hand_over(HWND window, const Handover& launch) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // Only a process that is allowed may bring its window to the front.
  if (process != 0) AllowSetForegroundWindow(process);
  std::string text = encode_handover(launch);
  COPYDATASTRUCT data{};
  data.dwData = kHandoverDataId;
  data.cbData = static_cast<DWORD>(text.size());
  data.lpData = text.data();
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, kSendLimitMs,
                      &answer);
}

}  // namespace

std::wstring instance_mutex_name(std::string_view identifier) {
  return platform::widen(identifier) + L"-single-instance";
}

std::wstring instance_window_name(std::string_view identifier) {
  return platform::widen(identifier) + L"-single-instance-window";
}

Handover this_launch() {
  Handover launch;
  if (DWORD size = GetCurrentDirectoryW(0, nullptr); size > 0) {
    std::wstring folder(size, L'\0');
    DWORD written = GetCurrentDirectoryW(size, folder.data());
    if (written > 0 && written < size) {
      folder.resize(written);
      launch.working_directory = platform::narrow(folder).value_or(std::string());
    }
  }
  int count = 0;
  if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) launch.arguments.push_back(platform::lossy_narrow(arguments[i]));
    LocalFree(arguments);
  }
  return launch;
}

InstanceGuard::InstanceGuard(HANDLE mutex, HandoverHandler handler) : mutex_(mutex), handler_(std::move(handler)) {}

InstanceGuard::~InstanceGuard() {
  if (window_ != nullptr) DestroyWindow(window_);
  if (!class_name_.empty()) UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

bool InstanceGuard::open_window(std::string_view identifier) {
  const std::wstring name = instance_window_name(identifier);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name.c_str();
  if (RegisterClassExW(&window_class) == 0) return false;
  class_name_ = name;
  // Zero size, never shown and never activated: it is there to be found and to receive.
  window_ = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, name.c_str(), name.c_str(), WS_POPUP, 0, 0, 0, 0,
                            nullptr, nullptr, window_class.hInstance, this);
  return window_ != nullptr;
}

LRESULT CALLBACK InstanceGuard::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* guard = reinterpret_cast<InstanceGuard*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_COPYDATA && guard != nullptr) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data == nullptr || data->dwData != kHandoverDataId) return FALSE;
    std::string_view text(static_cast<const char*>(data->lpData), data->lpData == nullptr ? 0 : data->cbData);
    if (guard->handler_) guard->handler_(decode_handover(text));
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

InstanceClaim claim_single_instance(std::string_view identifier, const Handover& launch, HandoverHandler handler) {
  InstanceClaim claim;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, instance_mutex_name(identifier).c_str());
  if (mutex == nullptr) {
    claim.error = system_error("the single-instance mutex could not be created");
    return claim;
  }
  const bool first = GetLastError() != ERROR_ALREADY_EXISTS;
  if (!first) {
    const std::wstring name = instance_window_name(identifier);
    if (HWND running = FindWindowW(name.c_str(), name.c_str())) {
      CloseHandle(mutex);
      hand_over(running, launch);
      claim.outcome = InstanceClaim::Outcome::kHandedOver;
      return claim;
    }
  }
  claim.guard = std::make_unique<InstanceGuard>(mutex, std::move(handler));
  if (first && !claim.guard->open_window(identifier)) {
    claim.error = system_error("the single-instance window could not be created");
  }
  return claim;
}

}  // namespace quorvel::shell::win32
