#include "net/update_commands.hpp"

#include "collection/json.hpp"

namespace quorvel::net {

namespace {

constexpr const char* kUnavailable = "The update check is unavailable";
constexpr const char* kUnreachable = "Quorvel could not be reached for the update check";
constexpr const char* kNothingNewer = "No newer version is published";
constexpr const char* kBadDownload = "The update could not be downloaded or its signature is invalid";
constexpr const char* kNothingDownloaded = "No update has been downloaded";
constexpr const char* kNotInstalled = "The update could not be installed";

// Exit code of a start that cannot go on, as at start-up.
constexpr int kFatal = 101;

// The context's updater, ready to fetch, and the published release when it is newer than this
// program; or the page's message when there is no usable updater or the manifest is out of reach.
struct NewerRelease {
  PreparedUpdater updater;
  std::optional<ManifestRelease> release;
};

std::expected<NewerRelease, std::string> look_for_newer_release(const CommandContext& context) {
  if (!context.updater) return std::unexpected(kUnavailable);
  auto prepared = prepare_updater(*context.updater, context.http);
  if (!prepared) return std::unexpected(kUnavailable);
  auto release = find_newer_release(*prepared);
  if (!release) return std::unexpected(kUnreachable);
  return NewerRelease{std::move(*prepared), std::move(*release)};
}

}  // namespace

std::expected<std::string, std::string> update_check(const CommandContext& context) {
  auto found = look_for_newer_release(context);
  if (!found) return std::unexpected(found.error());
  const std::optional<ManifestRelease>& release = found->release;
  collection::Json result = {{"available", release.has_value()},
                             {"current", context.updater->current_version},
                             {"version", release.has_value() ? collection::Json(release->version) : nullptr}};
  return collection::to_compact(result);
}

std::expected<std::string, std::string> update_download(const CommandContext& context) {
  auto found = look_for_newer_release(context);
  if (!found) return std::unexpected(found.error());
  const std::optional<ManifestRelease>& release = found->release;
  if (!release) return std::unexpected(kNothingNewer);
  auto package = download_release(found->updater, *release);
  if (!package) return std::unexpected(kBadDownload);
  std::string version = release->version;
  DownloadedUpdate update{UpdateRelease{version, {{"url", release->url}}}, std::move(*package)};
  if (auto stored = context.pending_update.store(std::move(update)); !stored) return std::unexpected(stored.error());
  return version;
}

std::expected<void, std::string> update_install(const CommandContext& context) {
  const std::optional<Updater>& updater = context.updater;
  auto taken = context.pending_update.take();
  if (!taken) return std::unexpected(taken.error());
  if (!taken->has_value()) return std::unexpected(kNothingDownloaded);
  DownloadedUpdate update = std::move(**taken);
  if (!updater) return std::unexpected(kNotInstalled);
  if (updater->package_kind == platform::UpdatePackageKind::kInstaller) {
    auto installer = start_package_installer(*updater, context, update.release.version, update.package);
    if (!installer) return std::unexpected(kNotInstalled);
    // The installer runs and replaces the program's files: this process gives up the instance, so
    // that the program the installer starts is the one running instance, and ends, holding the
    // installer's file to the last.
    if (updater->release_instance) updater->release_instance();
    if (context.end_process) context.end_process(0);
    return {};
  }
  auto installed = install_package(*updater, context, update.package);
  if (!installed) return std::unexpected(kNotInstalled);
  update.package.clear();
  update.package.shrink_to_fit();

  // From here on the new program is in place: the lock and socket go, so that it starts as the one
  // running instance rather than handing over to this process.
  if (updater->release_instance) updater->release_instance();
  if (!context.restart) return {};
  std::error_code error = context.restart(*installed);
  if (!error) return {};
  // The instance guard is gone and the new program is installed: going on would leave a second
  // instance possible, so the process ends as a failed start would, and the next start runs the
  // new program.
  if (context.write_error) {
    context.write_error("Quorvel uploader failed: the updated program could not be started: " + error.message());
  }
  if (context.end_process) context.end_process(kFatal);
  return std::unexpected(kNotInstalled);
}

}  // namespace quorvel::net
