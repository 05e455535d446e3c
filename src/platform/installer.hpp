#pragma once
// How a downloaded update is put in place on this system. On Linux the package is the new program
// file, which replaces the running one before the program restarts in place (self_exe.hpp). On
// Windows the package is an installer: it is written to a folder of its own, started, and the
// program ends so that the installer can replace its files.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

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

// Where a downloaded installer is written before it starts: the user's temporary folder. nullopt
// where the system names none, and on a system whose packages are program files.
std::optional<std::filesystem::path> installer_folder();

// Starts the installer with exactly these arguments, each reaching it as one argument, and returns
// without waiting for it. On a system whose packages are program files nothing is started and the
// answer is "not supported".
std::error_code start_installer(const std::filesystem::path& installer, std::span<const std::string> arguments);

}  // namespace quorvel::platform
