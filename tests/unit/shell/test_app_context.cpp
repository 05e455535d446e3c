/*
 * Holds the context made from the embedded assets against literal values: names, version, window,
 * policy, updater settings and the rule for calling commands. The expected values are written out
 * here, not read from the configuration files, so a new version number or window size fails these
 * tests until the literal changes with it.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/identity.hpp"
#include "shell/app_context.hpp"

namespace quorvel::shell {
namespace {

TEST(AppContext, IsMadeOnItsOwnThreadFromTheConfiguration) {
  auto created = create_context(embedded_assets());
  ASSERT_TRUE(created.has_value()) << created.error();
  const AppContext& context = **created;

  EXPECT_EQ(context.product_name, "Quorvel Uploader");
  EXPECT_EQ(context.version, "0.16.0");
  EXPECT_EQ(context.identifier, platform::kAppIdentifier);
  EXPECT_EQ(context.package_name, "quorvel-uploader");

  ASSERT_EQ(context.windows.size(), 1u);
  const WindowConfig& window = context.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Quorvel Uploader");
  EXPECT_EQ(window.width, 800);
  EXPECT_EQ(window.height, 620);
  // The least size equals the opening size, so the window starts as small as it may be.
  EXPECT_EQ(window.min_width, 800);
  EXPECT_EQ(window.min_height, 620);
  EXPECT_TRUE(window.center);
  EXPECT_FALSE(window.background_throttling);

  // The same address, so the context refers to the embedded table rather than to a copy.
  EXPECT_EQ(context.assets, &embedded_assets());
  EXPECT_TRUE(context.with_global_interface);
  ASSERT_EQ(context.global_scripts.size(), 1u);
  // Only two names are looked for, which leaves the rest of the script free to change.
  EXPECT_NE(context.global_scripts[0].find("__QUORVEL__"), std::string::npos);
  EXPECT_NE(context.global_scripts[0].find("invoke"), std::string::npos);
  EXPECT_FALSE(context.default_window_icon.empty());
}

TEST(AppContext, PolicyHasFourDirectivesInOrderAndNinetyFourCharacters) {
  auto context = generated_context(embedded_assets());
  EXPECT_EQ(context->content_security_policy,
            "default-src 'self'; connect-src ipc: http://ipc.localhost; style-src 'self'; script-src 'self'");
  // With their separators the four directives take 20, 39, 18 and 17 characters, 94 together.
  EXPECT_EQ(context->content_security_policy.size(), 94u);
}

TEST(AppContext, UpdaterSettingsNameTheManifestAndAMinisignKey) {
  auto context = generated_context(embedded_assets());
  ASSERT_EQ(context->updater.endpoints.size(), 1u);
  const std::string& endpoint = context->updater.endpoints.front();
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_TRUE(endpoint.ends_with("/downloads/quorvel-uploader/updater.json"));
  EXPECT_EQ(context->updater.windows_install_mode, "passive");

  const std::string& key = context->updater.public_key;
  EXPECT_EQ(key.size(), 152u);
  // sodium_init gives 0 the first time and 1 when the library is already set up, for instance by
  // an earlier test; only a negative value is a failure.
  ASSERT_GE(sodium_init(), 0);
  // Decoded bytes are fewer than base64 characters, so the text's own length is room enough;
  // resize then cuts the buffer to what was written.
  std::string file(key.size(), '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), key.c_str(), key.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(length);
  EXPECT_EQ(file.rfind("untrusted comment: minisign public key ", 0), 0u);
  auto line_end = file.find('\n');
  // Without this stop, npos + 1 would wrap to 0 and the comment line would be decoded as if it
  // were the key.
  ASSERT_NE(line_end, std::string::npos);
  std::string key_line = file.substr(line_end + 1);
  while (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
  unsigned char raw[64];
  ASSERT_EQ(sodium_base642bin(raw, sizeof raw, key_line.c_str(), key_line.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // 2 + 8 + 32 bytes, in the order the line names them.
  EXPECT_EQ(length, 42u);  // "Ed", key id, Ed25519 public key
  EXPECT_EQ(raw[0], 'E');
  EXPECT_EQ(raw[1], 'd');
}

TEST(Capability, OnlyTheMainWindowShowingOurOriginMayCallCommands) {
  auto context = generated_context(embedded_assets());
  // Each refused row has either another window or another origin. Host and port count in full, so
  // a longer host that begins with localhost, or an added port, is another origin, and about:blank
  // has none to match.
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
    EXPECT_EQ(may_call_commands(*context, window, uri), allowed) << window << " " << uri;
  }
}

}  // namespace
}  // namespace quorvel::shell
