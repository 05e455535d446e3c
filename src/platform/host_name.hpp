#pragma once
// The computer's name, as the system reports it.

#include <optional>
#include <string>

namespace quorvel::platform {

// The host name (gethostname), as raw bytes; nullopt when the system gives none.
std::optional<std::string> host_name();

}  // namespace quorvel::platform
