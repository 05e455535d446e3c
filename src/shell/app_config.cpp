/*
 * Builds the shell's AppConfig from constants fixed at compile time. create_config runs
 * generated_config on a thread with a large stack and turns both a thread that could not start and
 * a failed creation into a message. The result owns copies of its strings but only points to the
 * assets.
 */
#include "shell/app_config.hpp"

#include "platform/identity.hpp"
#include "platform/thread.hpp"
#include "shell/app_config_data.hpp"

namespace quorvel::shell {

// A mismatch between the configuration constants and the platform's identity stops the build, so
// the two sets must be changed together.
static_assert(config::kProductName == platform::kProductName, "config/app.json productName");
static_assert(config::kVersion == platform::kVersion, "config/app.json version");
static_assert(config::kIdentifier == platform::kAppIdentifier, "config/app.json identifier");

namespace {

// 8 * 1024 * 1024 is 8388608 bytes; the thread error below spells out the same size and must
// change with it.
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

}  // namespace

std::unique_ptr<AppConfig> generated_config(const EmbeddedAssets& assets) {
  auto made = std::make_unique<AppConfig>();
  made->product_name = std::string(config::kProductName);
  made->version = std::string(config::kVersion);
  made->identifier = std::string(config::kIdentifier);
  // Throttling stays on for every setting except "disabled".
  made->windows.push_back(WindowConfig{
      .label = std::string(config::kWindowLabel),
      .url = std::string(config::kWindowUrl),
      .title = std::string(config::kWindowTitle),
      .width = config::kWindowWidth,
      .height = config::kWindowHeight,
      .min_width = config::kWindowMinWidth,
      .min_height = config::kWindowMinHeight,
      .center = config::kWindowCenter,
      .background_throttling = config::kBackgroundThrottling != "disabled",
  });
  made->content_security_policy = std::string(config::kContentSecurityPolicy);
  made->with_global_interface = config::kWithGlobalInterface;
  made->updater = UpdaterConfig{
      .endpoints = {std::string(config::kUpdaterEndpoint)},
      .public_key = std::string(config::kUpdaterPublicKey),
      .windows_install_mode = std::string(config::kUpdaterInstallMode),
  };
  // Stores only the address, so the assets must outlive the configuration.
  made->assets = &assets;
  made->default_window_icon = icon_png_256();
  made->package_name = std::string(config::kPackageName);
  made->capability = Capability{std::string(config::kCapabilityWindow), std::string(config::kCapabilityOrigin)};
  if (made->with_global_interface) {
    auto core = core_global_script();
    made->global_scripts.emplace_back(core.begin(), core.end());
  }
  return made;
}

std::expected<std::unique_ptr<AppConfig>, std::string> create_config(const EmbeddedAssets& assets) {
  std::unique_ptr<AppConfig> result;
  bool failed = false;
  // Writes to this function's locals by reference, which relies on the big-stack call waiting for
  // it. Exceptions are caught here, on the thread that raised them, and reported through the flag.
  auto run_config_creation = [&] {
    try {
      result = generated_config(assets);
    } catch (...) {
      failed = true;
    }
  };
  auto ran = platform::run_on_big_stack(kConfigStack, "context-create", run_config_creation);
  if (!ran) return std::unexpected("unable to create thread with 8MiB stack: " + ran.error());
  if (failed || !result) {
    return std::unexpected(std::string("the generated application context failed during its creation"));
  }
  return result;
}

}  // namespace quorvel::shell
