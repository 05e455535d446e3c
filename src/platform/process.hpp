#pragma once
// Ending this process, and the signals that ask it to stop.

namespace quorvel::platform {

// Flushes the standard streams and ends the process at once with `code`, without running static
// destructors or joining threads (workers may still wait on the network).
[[noreturn]] void end_process_now(int code);

// The requests to stop that a terminal or a service manager sends (SIGINT, SIGTERM; on Windows
// Ctrl+C, Ctrl+Break and the closing of the console).
class StopRequests {
 public:
  // Takes the requests away from ordinary delivery for this thread and every thread it starts
  // afterwards; call before any other thread exists.
  StopRequests();
  // Waits until a stop is requested.
  void wait() const;
  // Asks for a stop from inside the process, as a terminal would: wakes the waiting thread.
  void request() const;
};

}  // namespace quorvel::platform
