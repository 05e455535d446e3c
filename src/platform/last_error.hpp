#pragma once
// The number with which the system explains the calling thread's last failed call, for messages
// that say why a window, a tray icon or a mutex could not be made.

namespace quorvel::platform {

// GetLastError on Windows, errno elsewhere. Read it right after the call that failed: any later
// call may change it.
unsigned long last_system_error();

}  // namespace quorvel::platform
