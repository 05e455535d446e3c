/*
 * Names no system folder: the path is empty.
 */
#include "platform/system_folder.hpp"

namespace quorvel::platform {

std::filesystem::path system_folder() { return {}; }

}  // namespace quorvel::platform
