/*
 * Compares the generated configuration with the JSON files in the source tree, then checks the
 * policy, the updater's key and the rule for which window and address may call commands. The first
 * test reads its expected values from the files at run time, so an edited setting needs no edit
 * there. The policy and updater tests hold literals, which have to change along with the files.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "collection/json.hpp"
#include "platform/identity.hpp"
#include "shell/app_config.hpp"
#include "shell/page_server.hpp"
#include "shell/shell_core.hpp"

namespace quorvel::shell {
namespace {

using collection::Json;
using namespace std::string_literals;

// The configuration files as they are in the source tree, read the way the build reads them.
Json config_file(const char* name) {
  std::ifstream in(std::filesystem::path(QUORVEL_SOURCE_DIR) / "config" / name, std::ios::binary);
  // With exceptions turned off, a missing or malformed file gives a discarded value instead of a
  // throw, and the caller has to check for it.
  return Json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), nullptr,
                     false);
}

// What the window and the page make of these settings is checked on the real window (tests/gui)
// and in the browser (tests/e2e); here, that every setting reaches the configuration from its own key.
TEST(AppConfig, IsMadeOnItsOwnThreadFromTheConfigurationFiles) {
  const Json app = config_file("app.json");
  const Json capability = config_file("capabilities/main.json");
  // The lookups below go by key and need objects; a file that did not parse stops the test here.
  ASSERT_TRUE(app.is_object() && capability.is_object());
  auto created = create_config(embedded_assets());
  ASSERT_TRUE(created.has_value()) << created.error();
  const AppConfig& config = **created;

  EXPECT_EQ(config.product_name, app["productName"]);
  EXPECT_EQ(config.version, app["version"]);
  EXPECT_EQ(config.identifier, app["identifier"]);
  // The identifier is held in the file and in the platform code; checking against both keeps them
  // from drifting apart.
  EXPECT_EQ(config.identifier, platform::kAppIdentifier);
  EXPECT_EQ(config.package_name, app["package"]["name"]);

  const Json& windows = app["app"]["windows"];
  // The count covers the whole list, the settings below only its first window.
  ASSERT_EQ(config.windows.size(), windows.size());
  const WindowConfig& window = config.windows.front();
  const Json& want = windows.front();
  EXPECT_EQ(window.label, want["label"]);
  EXPECT_EQ(window.url, want["url"]);
  EXPECT_EQ(window.title, want["title"]);
  EXPECT_EQ(window.width, want["width"]);
  EXPECT_EQ(window.height, want["height"]);
  EXPECT_EQ(window.min_width, want["minWidth"]);
  EXPECT_EQ(window.min_height, want["minHeight"]);
  EXPECT_EQ(window.center, want["center"]);
  // The file holds a word and the configuration a bool: "disabled" gives false, another word true.
  EXPECT_EQ(window.background_throttling, want["backgroundThrottling"] != "disabled");
  EXPECT_EQ(config.content_security_policy, app["app"]["security"]["csp"]);
  EXPECT_EQ(config.with_global_interface, app["app"]["withGlobalInterface"]);
  EXPECT_EQ(config.updater.endpoints, app["plugins"]["updater"]["endpoints"].get<std::vector<std::string>>());
  EXPECT_EQ(config.updater.public_key, app["plugins"]["updater"]["pubkey"]);
  EXPECT_EQ(config.updater.windows_install_mode, app["plugins"]["updater"]["windows"]["installMode"]);
  // The capability file has lists of windows and origins; the configuration holds the first of
  // each.
  EXPECT_EQ(config.capability.window, capability["windows"][0]);
  EXPECT_EQ(config.capability.origin, capability["origins"][0]);

  // Addresses are compared, not contents: the configuration points at the one embedded table.
  EXPECT_EQ(config.assets, &embedded_assets());
  ASSERT_EQ(config.global_scripts.size(), 1u);
  auto core = core_global_script();
  EXPECT_EQ(config.global_scripts[0], std::string(core.begin(), core.end()));
  // The same data pointer means that the icon is a view of the embedded bytes, not a copy.
  EXPECT_EQ(config.default_window_icon.data(), icon_png_256().data());
}

TEST(AppConfig, PolicyHasFourDirectivesInOrderAndTheServedOneAddsOnlyTheModuleHash) {
  auto config = generated_config(embedded_assets());
  EXPECT_EQ(config->content_security_policy,
            "default-src 'self'; connect-src ipc: http://ipc.localhost; style-src 'self'; script-src 'self'");
  // What the window sends with the page: the 94 characters, a space and the 53 of the hash; a
  // second hash, a nonce or a doubled 'self' would make it longer.
  auto page = serve_page(embedded_assets(), config->content_security_policy, "/");
  ASSERT_TRUE(page.has_value() && page->content_security_policy.has_value());
  // The 53 are 8 characters for the opening quote and sha256-, 44 for 32 bytes in padded base64,
  // and 1 for the closing quote.
  EXPECT_EQ(page->content_security_policy->size(), 94u + 1u + 53u) << *page->content_security_policy;
  // substr(8) drops the hash's opening quote and sha256-, which the literal before it already
  // supplies; the closing quote stays.
  EXPECT_TRUE(page->content_security_policy->ends_with("; script-src 'self' 'sha256-"s +
                                                       std::string(module_script_hash()).substr(8)))
      << *page->content_security_policy;
}

TEST(AppConfig, UpdaterSettingsNameTheManifestAndAMinisignKey) {
  auto config = generated_config(embedded_assets());
  ASSERT_EQ(config->updater.endpoints.size(), 1u);
  const std::string& endpoint = config->updater.endpoints.front();
  // rfind from position 0 can match only at the start, so 0 means that the address begins with
  // this text.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_TRUE(endpoint.ends_with("/downloads/quorvel-uploader/updater.json"));
  EXPECT_EQ(config->updater.windows_install_mode, "passive");

  const std::string& key = config->updater.public_key;
  EXPECT_EQ(key.size(), 152u);
  ASSERT_GE(sodium_init(), 0);
  // Base64 turns 4 characters into at most 3 bytes, so 152 characters need no more than 114 and a
  // buffer of the text's own length has room.
  std::string file(key.size(), '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), key.c_str(), key.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(length);
  EXPECT_EQ(file.rfind("untrusted comment: minisign public key ", 0), 0u);
  auto line_end = file.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  // The setting is base64 around a small key file, whose second line is base64 again. Its line end
  // has to go, since the decoder is given no characters to ignore and would refuse it.
  std::string key_line = file.substr(line_end + 1);
  while (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
  // The expected 42 bytes are 2 for "Ed", 8 for the key id and 32 for the public key. The decoder
  // is told the buffer's size and fails on a longer key.
  unsigned char raw[64];
  ASSERT_EQ(sodium_base642bin(raw, sizeof raw, key_line.c_str(), key_line.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(length, 42u);  // "Ed", key id, Ed25519 public key
  EXPECT_EQ(raw[0], 'E');
  EXPECT_EQ(raw[1], 'd');
}

TEST(Capability, OnlyTheMainWindowShowingOurOriginMayCallCommands) {
  auto config = generated_config(embedded_assets());
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"main", "app://localhost/index.html", true},
      {"main", "app://localhost/", true},
      {"main", "app://localhost", true},
      {"other", "app://localhost/index.html", false},
      {"main", "https://quorvel.net/", false},
      {"main", "app://localhost.example/index.html", false},
      {"main", "app://localhost:8080/index.html", false},
      {"main", "http://localhost/index.html", false},
      {"main", "about:blank", false},
  };
  for (const auto& [window, uri, allowed] : cases) {
    EXPECT_EQ(may_call_commands(*config, window, uri), allowed) << window << " " << uri;
  }
}

}  // namespace
}  // namespace quorvel::shell
