#pragma once
// The application's configuration: the fixed settings the shell is built from (identity, the window
// "main", the page policy, the updater settings, the capability), the asset provider and the
// shell's global scripts. Made once at start-up on a thread with an 8 MiB stack from the values
// generated out of config/ (app_config_data.hpp).

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_assets.hpp"

namespace quorvel::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // the page, relative to the app's own origin
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool background_throttling = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // Base64 of the two-line minisign public-key file
  std::string windows_install_mode;
};

// Only this window, showing a page of this origin, may call the program's commands.
struct Capability {
  std::string window;
  std::string origin;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  bool with_global_interface = false;
  UpdaterConfig updater;
  Capability capability;
  const EmbeddedAssets* assets = nullptr;
  // Injected, in order, at document start into the window's pages.
  std::vector<std::string> global_scripts;
  std::span<const std::uint8_t> default_window_icon;  // PNG
};

// The origin of the pages the shell serves from memory.
inline constexpr std::string_view kAppOrigin = "app://localhost";

std::unique_ptr<AppConfig> generated_config(const EmbeddedAssets& assets);

// Creates the configuration on a thread of its own with an 8 MiB stack and waits for it. The error
// is the fatal start-up message ("unable to create thread with 8MiB stack: ...", or the line saying
// its creation failed on its thread).
std::expected<std::unique_ptr<AppConfig>, std::string> create_config(const EmbeddedAssets& assets);

}  // namespace quorvel::shell
