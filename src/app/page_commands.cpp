#include "app/page_commands.hpp"

#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "net/app_data.hpp"
#include "net/client.hpp"
#include "platform/browser.hpp"
#include "service/age.hpp"

namespace quorvel::app {

namespace {

struct SitePage {
  std::string_view name;
  std::string_view path;
};

constexpr std::array<SitePage, 2> kSitePages{{{"account", "/account/"}, {"upload-help", "/upload/"}}};

}  // namespace

std::expected<void, std::string> open_page(std::string_view page) {
  auto site = net::resolve_site_base();
  if (!site) return std::unexpected(site.error());
  for (const SitePage& row : kSitePages) {
    if (row.name == page) return platform::open_in_browser(*site + std::string(row.path));
  }
  return std::unexpected("Unknown page");
}

std::expected<void, std::string> sign_out(const platform::AppHandle& app,
                                          const service::SignedOutProgress& signed_out_progress) {
  signed_out_progress();
  auto path = net::upload_key_path(app);
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  std::filesystem::remove(*path, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return std::unexpected("The sign-in could not be removed");
  }
  return {};
}

std::expected<std::string, std::string> encrypt_to_site(std::string plaintext, std::string recipient) {
  return service::encrypt_collector_save(std::move(plaintext), std::move(recipient));
}

}  // namespace quorvel::app
