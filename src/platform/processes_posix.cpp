/*
 * Lists running programs from /proc; the folder argument is ignored.
 */
#include "platform/processes.hpp"

namespace quorvel::platform {

std::vector<std::string> running_image_names(const std::filesystem::path&) { return running_image_names_in("/proc"); }

}  // namespace quorvel::platform
