#include "shell/single_instance.hpp"

#include "platform/file.hpp"
#include "platform/instance_lock.hpp"

namespace quorvel::shell {

std::optional<InstancePaths> instance_paths(std::string_view identifier,
                                            const std::optional<std::filesystem::path>& fallback_dir) {
  std::optional<std::filesystem::path> dir = platform::user_runtime_folder();
  // The fallback is the app data folder, which only its owner may enter.
  if (!dir && fallback_dir &&
      !platform::system_files().create_folders(*fallback_dir, platform::Links::kFollow, platform::FileAccess::kOwnerOnly)) {
    dir = *fallback_dir;
  }
  // With no folder of the desktop's, two copies would otherwise run side by side.
  if (!dir) dir = platform::private_temp_folder(identifier);
  if (!dir) return std::nullopt;
  std::string name(identifier);
  return InstancePaths{*dir / (name + ".lock"), *dir / (name + ".sock")};
}

}  // namespace quorvel::shell
