#pragma once
// The program's own updater: the manifest at the configured address, the signed package, and its
// install: over the running program's file and a restart in place, or, where packages are
// installers, the installer started in the configured mode while the program ends.
//
// The updater's settings are in `Updater`, which the shell fills once from its settings and puts
// into the command context; what an install does to the process (restart, start the installer,
// end) and the running program's own path are the context's, so a test's context cannot restart,
// end or start anything.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "net/client.hpp"
#include "net/minisign.hpp"
#include "net/update_manifest.hpp"
#include "platform/identity.hpp"
#include "platform/installer.hpp"
#include "platform/process.hpp"
#include "platform/self_exe.hpp"

namespace quorvel::net {

class CommandContext;

// The largest package downloaded; the whole package is held in memory until it is installed.
inline constexpr std::size_t kPackageLimit = 128 * 1024 * 1024;

// The client's usual connect and stall limits, with an hour in place of the total: a package may
// take long to arrive on a slow link; only a stall ends it early.
TimeLimits package_time_limits();

struct Updater {
  std::string endpoint;    // the manifest's address
  std::string public_key;  // Base64 of the two-line minisign public-key file
  std::string program;     // the program name that release signatures carry ("quorvel-uploader")
  std::string current_version = std::string(platform::kVersion);
  std::string platform = std::string(platform::kUpdatePlatform);
  // For tests and the headless host only: plain http to 127.0.0.1 or localhost is taken as well.
  bool allow_loopback_http = false;
  TimeLimits package_limits = package_time_limits();
  std::size_t package_limit = kPackageLimit;
  // The program file an install replaces; empty: the running program's own file.
  std::filesystem::path install_target;
  // Set by the shell: gives up the single-instance lock and socket just before the restart, so that
  // the new program takes them as the one running instance.
  std::function<void()> release_instance;

  // Whether a package replaces the program file or is an installer that takes over.
  platform::UpdatePackageKind package_kind = platform::kUpdatePackageKind;
  // The mode an installer starts in, from the settings: "passive" (its progress shows, it asks nothing).
  std::string installer_mode;
  // Where an installer's own new folder is made before it starts; empty: platform::installer_folder().
  std::filesystem::path installer_folder;
};

// An updater whose settings were found usable: its address is allowed and its key parsed.
// The HTTP clients are the command context's.
struct PreparedUpdater {
  const Updater* settings = nullptr;
  minisign::PublicKey key;
  const HttpClientFactory* http = nullptr;
};

// Checks the settings without any network access. The message is for diagnostics only.
std::expected<PreparedUpdater, std::string> prepare_updater(const Updater& updater, const HttpClientFactory& http);

// Reads the manifest: the release when its version is strictly newer than the running one,
// nullopt when it is not. A newer release without a package for this platform is a failure.
std::expected<std::optional<ManifestRelease>, std::string> find_newer_release(const PreparedUpdater& updater);

// Downloads the release's package and gives its bytes only after its signature verified: made by
// the configured key and carrying exactly this program's name, the release's version and this
// platform in its trusted comment.
std::expected<std::vector<std::uint8_t>, std::string> download_release(const PreparedUpdater& updater,
                                                                      const ManifestRelease& release);

// The program file an install replaces: install_target, or the running program's own (the
// context's program_path).
std::expected<std::filesystem::path, std::string> program_file(const Updater& updater, const CommandContext& context);

// Replaces the program file (install_target, or the running program's own) with the package, whole.
std::expected<std::filesystem::path, std::string> install_package(const Updater& updater, const CommandContext& context,
                                                                 std::span<const std::uint8_t> package);

// The installer's arguments for an install mode; nullopt for a mode this updater does not start.
std::optional<std::vector<std::string>> installer_arguments(std::string_view mode);

// Writes the installer of `version`, whole, through the context's file module into a new folder of
// its own in the installer folder and starts it (the context's start_installer) in the configured
// mode while it is held. Gives the installer once it runs, still held: the caller keeps it until
// the process ends.
std::expected<platform::HeldInstaller, std::string> start_package_installer(const Updater& updater,
                                                                           const CommandContext& context,
                                                                           std::string_view version,
                                                                           std::span<const std::uint8_t> package);

}  // namespace quorvel::net
