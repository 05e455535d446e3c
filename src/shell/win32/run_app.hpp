#pragma once
// The program's entry body on Windows.

namespace quorvel::shell::win32 {

// Creates the context, claims the single instance (a later launch hands over and ends with 0),
// builds the window "main" and the tray and runs the event loop. Ends the process: 0 for every
// normal end, 101 after a fatal start-up failure, whose message went to the standard error stream.
[[noreturn]] void run_app();

}  // namespace quorvel::shell::win32
