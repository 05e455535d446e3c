#pragma once
// How a downloaded update is put in place on this system. On Linux the package is the new program
// file, which replaces the running one before the program restarts in place (self_exe.hpp). On
// Windows the package is an installer: it is written into a new folder of its own, started while
// it is held, and the program ends so that the installer can replace its files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "platform/system_handle.hpp"

namespace quorvel::platform {

enum class UpdatePackageKind {
  kProgramFile,  // replaces the running program's file; the program restarts in place
  kInstaller,    // an installer that takes over; the program ends
};

#if defined(_WIN32)
inline constexpr UpdatePackageKind kUpdatePackageKind = UpdatePackageKind::kInstaller;
#else
inline constexpr UpdatePackageKind kUpdatePackageKind = UpdatePackageKind::kProgramFile;
#endif

// The folder in which a downloaded installer's own folder is made: the user's temporary folder.
// nullopt where the system names none, and on a system whose packages are program files.
std::optional<std::filesystem::path> installer_folder();

// An installer in a new folder of its own, held open from its write until it goes: on Windows
// neither the file nor its folder can be written, renamed or deleted by another opener meanwhile,
// so what starts is exactly what was written.
class HeldInstaller {
 public:
  // Makes a new folder with an unpredictable name in `parent` and writes `bytes` into it, whole and
  // flushed, as the new file `name`. Fails when the folder or the file cannot be made, when what
  // was made is not a plain folder and file, or when the file held no longer holds `bytes`.
  static std::expected<HeldInstaller, std::error_code> write(const std::filesystem::path& parent,
                                                             const std::filesystem::path& name,
                                                             std::span<const std::uint8_t> bytes);

  // The installer's file.
  const std::filesystem::path& path() const { return path_; }

 private:
  HeldInstaller(std::filesystem::path path, SystemHandle folder, SystemHandle file)
      : path_(std::move(path)), folder_(std::move(folder)), file_(std::move(file)) {}

  std::filesystem::path path_;
  // Declared in this order so that the file lets go first.
  SystemHandle folder_;
  SystemHandle file_;
};

// How this system starts a held installer with exactly these arguments, each reaching it as one
// argument, returning without waiting for it; the installer stays held for as long as `installer`
// lives. Only Windows starts installers: where packages are program files there is none (null).
using InstallerStart = std::error_code (*)(const HeldInstaller& installer, std::span<const std::string> arguments);

#if defined(_WIN32)
std::error_code start_installer(const HeldInstaller& installer, std::span<const std::string> arguments);
inline constexpr InstallerStart kInstallerStart = &start_installer;
#else
inline constexpr InstallerStart kInstallerStart = nullptr;
#endif

}  // namespace quorvel::platform
