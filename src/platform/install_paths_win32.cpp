/*
 * Returns two fixed paths, the x86 folder first; the environment parameter is unnamed because
 * nothing reads it.
 */
#include "platform/install_paths.hpp"

namespace quorvel::platform {

std::vector<std::filesystem::path> default_install_folders(const Environment&) {
  return {std::filesystem::path(L"C:\\Program Files (x86)\\World of Warcraft"),
          std::filesystem::path(L"C:\\Program Files\\World of Warcraft")};
}

}  // namespace quorvel::platform
