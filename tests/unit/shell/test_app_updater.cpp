#include <gtest/gtest.h>

#include "net/updater.hpp"
#include "net/settings.hpp"
#include "shell/app_config.hpp"
#include "shell/app_updater.hpp"

namespace quorvel::shell {
namespace {

TEST(AppUpdater, IsMadeFromTheUpdaterSettingsAndReadyToCheck) {
  auto config = generated_config(embedded_assets());
  net::Updater updater = make_updater(*config);
  // The manifest lives on the makers' site, on the same host as the site's built-in address.
  EXPECT_EQ(updater.endpoint, std::string(net::kDefaultSiteUrl) + "/downloads/quorvel-uploader/updater.json");
  EXPECT_EQ(updater.public_key, config->updater.public_key);
  EXPECT_EQ(updater.program, "quorvel-uploader");
  EXPECT_EQ(updater.current_version, "0.16.0");
  // The packages it takes are those of the system it was built for ("linux-x86_64",
  // "windows-x86_64").
  EXPECT_EQ(updater.platform, platform::kUpdatePlatform);
  // The shipped program speaks https only and installs over its own file or through an installer.
  EXPECT_FALSE(updater.allow_loopback_http);
  EXPECT_TRUE(updater.install_target.empty());
  EXPECT_FALSE(updater.release_instance) << "set by the shell once it holds the instance guard";
  // A Windows installer starts in the configured mode.
  EXPECT_EQ(updater.installer_mode, "passive");
  EXPECT_EQ(net::installer_arguments(updater.installer_mode), (std::vector<std::string>{"/passive"}));

  const net::HttpClientFactory http;
  auto prepared = net::prepare_updater(updater, http);
  ASSERT_TRUE(prepared) << prepared.error();

  updater.endpoint = "http://quorvel.example/downloads/quorvel-uploader/updater.json";
  EXPECT_FALSE(net::prepare_updater(updater, http));
  updater.endpoint = "http://127.0.0.1:9/downloads/quorvel-uploader/updater.json";
  EXPECT_FALSE(net::prepare_updater(updater, http));
}

}  // namespace
}  // namespace quorvel::shell
