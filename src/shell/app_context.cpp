/*
 * Assembles an AppContext from compile-time constants, the embedded assets and the core script.
 * create_context is the guarded way in: it runs generated_context on a big-stack thread, waits,
 * and hands over either the finished object or an error text. No state outlives the call except
 * what the returned context holds.
 */
#include "shell/app_context.hpp"

#include "platform/identity.hpp"
#include "platform/thread.hpp"
#include "shell/app_config.hpp"

namespace quorvel::shell {

// These checks tie the configured name, version and identifier to the platform's own at build
// time; changing one side alone does not compile.
static_assert(config::kProductName == platform::kProductName, "config/app.json productName");
static_assert(config::kVersion == platform::kVersion, "config/app.json version");
static_assert(config::kIdentifier == platform::kAppIdentifier, "config/app.json identifier");

namespace {

// In bytes, 8388608; the "8MiB" in the thread error is written by hand and has to follow this
// value.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

}  // namespace

std::unique_ptr<AppContext> generated_context(const EmbeddedAssets& assets) {
  auto context = std::make_unique<AppContext>();
  context->product_name = std::string(config::kProductName);
  context->version = std::string(config::kVersion);
  context->identifier = std::string(config::kIdentifier);
  context->windows.push_back(WindowConfig{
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
  context->content_security_policy = std::string(config::kContentSecurityPolicy);
  context->with_global_interface = config::kWithGlobalInterface;
  context->updater = UpdaterConfig{
      .endpoints = {std::string(config::kUpdaterEndpoint)},
      .public_key = std::string(config::kUpdaterPublicKey),
      .windows_install_mode = std::string(config::kUpdaterInstallMode),
  };
  // The context borrows the assets, so the caller keeps them alive for as long as the context is
  // used.
  context->assets = &assets;
  context->default_window_icon = icon_png_256();
  context->package_name = std::string(config::kPackageName);
  context->capability = Capability{std::string(config::kCapabilityWindow), std::string(config::kCapabilityOrigin)};
  // Without the global interface the script list stays empty; with it, the core script is copied
  // in as the first entry.
  if (context->with_global_interface) {
    auto core = core_global_script();
    context->global_scripts.emplace_back(core.begin(), core.end());
  }
  return context;
}

std::expected<std::unique_ptr<AppContext>, std::string> create_context(const EmbeddedAssets& assets) {
  std::unique_ptr<AppContext> result;
  bool failed = false;
  auto run_context_creation = [&] {
    try {
      result = generated_context(assets);
    } catch (...) {
      failed = true;
    }
  };
  auto ran = platform::run_on_big_stack(kContextStack, "context-create", run_context_creation);
  if (!ran) return std::unexpected("unable to create thread with 8MiB stack: " + ran.error());
  // Reached when the thread did run: the flag marks an exception during creation, and the null
  // test also covers a job that left no result.
  if (failed || !result) {
    return std::unexpected(std::string("the generated application context failed during its creation"));
  }
  return result;
}

}  // namespace quorvel::shell
