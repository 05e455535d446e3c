/*
 * Passes on the calling thread's GetLastError code as it stands.
 */
#include <windows.h>

#include "platform/last_error.hpp"

namespace quorvel::platform {

unsigned long last_system_error() { return ::GetLastError(); }

}  // namespace quorvel::platform
