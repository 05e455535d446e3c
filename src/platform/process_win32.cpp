#include <windows.h>

#include <cstdio>

#include "platform/process.hpp"

namespace quorvel::platform {

namespace {

HANDLE stop_event() {
  // Manual reset: once asked to stop, every later wait returns at once.
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_request(DWORD kind) {
  switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      ::SetEvent(stop_event());
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void end_process_now(int code) {
  std::fflush(nullptr);
  // At once: no static destructors, no library clean-up waiting on threads that still run.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::ExitProcess(static_cast<UINT>(code));  // not reached: the call above does not return
}

StopRequests::StopRequests() {
  // Ctrl+C, Ctrl+Break and closing the console window, which the system delivers on a thread of its
  // own; the waiting thread takes them from the event.
  stop_event();
  ::SetConsoleCtrlHandler(&on_console_request, TRUE);
}

void StopRequests::wait() const { ::WaitForSingleObject(stop_event(), INFINITE); }

void StopRequests::request() const { ::SetEvent(stop_event()); }

}  // namespace quorvel::platform
