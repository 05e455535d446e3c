/*
 * Leaves the answer to std::filesystem, whose POSIX rule is the leading slash.
 */
#include "platform/absolute_path.hpp"

namespace quorvel::platform {

bool is_absolute_path(const std::filesystem::path& path) { return path.is_absolute(); }

}  // namespace quorvel::platform
