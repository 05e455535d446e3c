/*
 * Carries an update from the configured address to a replaced program file or a started installer.
 * prepare_updater checks the settings and gives the PreparedUpdater that both network steps take;
 * find_newer_release fetches the manifest and compares versions, and download_release fetches the
 * package and returns its bytes only after the signature matched. install_package and
 * start_package_installer check no signature themselves, so hand them only bytes that
 * download_release returned. Failures travel up as message texts.
 */
#include "net/updater.hpp"

#include <chrono>

#include "net/command_context.hpp"
#include "net/version.hpp"
#include "platform/file.hpp"

namespace quorvel::net {

namespace {

constexpr std::chrono::hours kDownloadTotalLimit{1};

bool address_allowed(const Updater& updater, std::string_view url) {
  if (url.starts_with("https://") && url.size() > 8) return true;
  return updater.allow_loopback_http && is_loopback_http_url(url);
}

// GET `url`: the body of a 200 reply of at most `limit` bytes. Redirects are not followed.
std::expected<std::string, std::string> fetch(const PreparedUpdater& updater, const std::string& url, std::size_t limit,
                                              std::optional<TimeLimits> limits) {
  auto client = build_http_client(*updater.http);
  if (!client) return std::unexpected(client.error());
  HttpRequest request;
  request.url = url;
  request.limits = limits;
  auto reply = client->send(std::move(request));
  if (!reply) return std::unexpected("no reply: " + reply.error().detail);
  // Any other status is a failure, a redirect or an empty 204 reply included.
  if (reply->status() != 200) return std::unexpected("HTTP " + std::to_string(reply->status()));
  auto body = read_body(*reply, limit);
  if (!body) return std::unexpected(body.error() == BodyFailure::too_large ? "over the size limit" : "interrupted");
  return std::move(*body);
}

}  // namespace

TimeLimits package_time_limits() {
  TimeLimits limits = time_limits_for(0);
  // Only the total is replaced; the other limits stay as time_limits_for gave them.
  limits.total = kDownloadTotalLimit;
  return limits;
}

// The result points at `updater` and `http` without owning them, so both must outlive it; the key
// is held by value.
std::expected<PreparedUpdater, std::string> prepare_updater(const Updater& updater, const HttpClientFactory& http) {
  if (!address_allowed(updater, updater.endpoint)) return std::unexpected("the manifest address is not https");
  // is_newer_program_version answers false for a version it cannot parse, so without this check a
  // malformed running version would look like "no update" for good.
  if (!parse_program_version(updater.current_version)) return std::unexpected("the running version is not a version");
  if (updater.program.empty() || updater.platform.empty()) return std::unexpected("no program or platform name");
  auto key = minisign::parse_public_key_setting(updater.public_key);
  if (!key) return std::unexpected(key.error());
  return PreparedUpdater{&updater, *key, &http};
}

std::expected<std::optional<ManifestRelease>, std::string> find_newer_release(const PreparedUpdater& updater) {
  const Updater& settings = *updater.settings;
  auto text = fetch(updater, settings.endpoint, kManifestLimit, std::nullopt);
  if (!text) return std::unexpected(text.error());
  auto manifest = parse_update_manifest(*text, settings.platform);
  if (!manifest) return std::unexpected(manifest.error());
  // Decided before the release entry is looked at, so a manifest that is not newer is no failure
  // even when it lists nothing for this platform. With 0.17.0 running, a manifest saying "0.17"
  // ends here with nullopt.
  if (!is_newer_program_version(manifest->version, settings.current_version)) return std::nullopt;
  if (!manifest->release) return std::unexpected("the newer release has no package for " + settings.platform);
  return std::move(manifest->release);
}

std::expected<std::vector<std::uint8_t>, std::string> download_release(const PreparedUpdater& updater,
                                                                      const ManifestRelease& release) {
  const Updater& settings = *updater.settings;
  // This address comes from the manifest, not the settings, so it has to pass the same rule as the
  // endpoint did.
  if (!address_allowed(settings, release.url)) return std::unexpected("the package address is not https");
  // The signature text is checked before anything is downloaded.
  if (auto parsed = minisign::parse_signature(release.signature); !parsed) {
    return std::unexpected(parsed.error());
  }
  auto body = fetch(updater, release.url, settings.package_limit, settings.package_limits);
  if (!body) return std::unexpected(body.error());
  std::vector<std::uint8_t> package(body->begin(), body->end());
  body->clear();
  // The check covers the complete package, so it can only follow the whole download; on failure
  // the bytes go no further than this function.
  auto verified = verify_release_signature(package, release, updater.key, settings.program, settings.platform);
  if (!verified) return std::unexpected(verified.error());
  return package;
}

// install_target wins without asking the context at all. Otherwise the context's program_path must
// be set, which is tested before it is called.
std::expected<std::filesystem::path, std::string> program_file(const Updater& updater, const CommandContext& context) {
  if (!updater.install_target.empty()) return updater.install_target;
  if (!context.program_path) return std::unexpected(std::string("the program file is unknown"));
  auto running = context.program_path();
  if (!running) return std::unexpected("the program file is unknown: " + running.error().message());
  return std::move(*running);
}

std::expected<std::filesystem::path, std::string> install_package(const Updater& updater, const CommandContext& context,
                                                                 std::span<const std::uint8_t> package) {
  auto target = program_file(updater, context);
  if (!target) return target;
  // The returned error tests true on failure, so going past this block means the file was
  // replaced. The caller then gets the path that was written.
  if (auto error = platform::replace_program_file(*target, package)) {
    return std::unexpected("the program file could not be replaced: " + error.message());
  }
  return target;
}

// The mode is matched exactly, so "Passive" and the empty default of installer_mode both give
// nullopt, and start_package_installer then refuses before anything is written.
std::optional<std::vector<std::string>> installer_arguments(std::string_view mode) {
  // The installer's own progress window and no questions.
  if (mode == "passive") return std::vector<std::string>{"/passive"};
  return std::nullopt;
}

// Mode and version are checked first, so a refusal for either leaves nothing on disk. Program
// "quorvel-uploader" with version "0.17.0" gives the file name
// "quorvel-uploader-0.17.0-setup.exe".
std::expected<platform::HeldInstaller, std::string> start_package_installer(const Updater& updater,
                                                                           const CommandContext& context,
                                                                           std::string_view version,
                                                                           std::span<const std::uint8_t> package) {
  auto arguments = installer_arguments(updater.installer_mode);
  if (!arguments) return std::unexpected("no installer arguments for the mode \"" + updater.installer_mode + "\"");
  // The version becomes part of a file name: the manifest's text is taken only as a version.
  if (!parse_program_version(version)) return std::unexpected("the release's version is not a version");
  std::filesystem::path folder = updater.installer_folder;
  if (folder.empty()) {
    auto system_folder = platform::installer_folder();
    if (!system_folder) return std::unexpected("there is no folder for the installer");
    folder = std::move(*system_folder);
  }
  // A folder of its own, which no one could have prepared, so that nothing put there beforehand or
  // meanwhile is started in the installer's place.
  auto installer =
      context.files->write_installer(folder, updater.program + "-" + std::string(version) + "-setup.exe", package);
  if (!installer) return std::unexpected("the installer could not be written: " + installer.error().message());
  if (!context.start_installer) return std::unexpected("no way to start the installer");
  if (auto error = context.start_installer(*installer, *arguments)) {
    return std::unexpected("the installer could not be started: " + error.message());
  }
  // The hold passes to the caller here. On a failed start the local goes out of scope instead, and
  // the hold ends with this call.
  return std::move(*installer);
}

}  // namespace quorvel::net
