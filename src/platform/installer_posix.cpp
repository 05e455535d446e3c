#include "platform/installer.hpp"

namespace quorvel::platform {

// Linux packages are program files (self_exe.hpp); there is never an installer to start.

std::optional<std::filesystem::path> installer_folder() { return std::nullopt; }

std::error_code start_installer(const std::filesystem::path&, std::span<const std::string>) {
  return std::make_error_code(std::errc::not_supported);
}

}  // namespace quorvel::platform
