/*
 * Widens the calling thread's errno to the shared return type.
 */
#include <cerrno>

#include "platform/last_error.hpp"

namespace quorvel::platform {

unsigned long last_system_error() { return static_cast<unsigned long>(errno); }

}  // namespace quorvel::platform
