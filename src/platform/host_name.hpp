#pragma once
// The computer's name, as the system reports it.

#include <optional>
#include <string>

namespace quorvel::platform {

// The computer's name: the host name (gethostname) as raw bytes, or on Windows the variable
// COMPUTERNAME as UTF-8; nullopt when the system gives none (or on Windows no Unicode text).
std::optional<std::string> host_name();

}  // namespace quorvel::platform
