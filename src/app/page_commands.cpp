/*
 * Carries out three account commands for the page. Opening a page joins the resolved site address
 * to a path from a fixed table, signing out works on the addon and the stored key, and encryption
 * is handed to the service layer.
 */
#include "app/page_commands.hpp"

#include <array>
#include <system_error>
#include <utility>

#include "net/app_data.hpp"
#include "net/client.hpp"
#include "service/age.hpp"
#include "service/sign_in.hpp"

namespace quorvel::app {

namespace {

struct SitePage {
  std::string_view name;
  std::string_view path;
};

constexpr std::array<SitePage, 2> kSitePages{{{"account", "/account/"}, {"upload-help", "/upload/"}}};

}  // namespace

std::expected<void, std::string> open_page(const net::CommandContext& context, std::string_view page) {
  auto site = net::resolve_site_base(context.environment);
  if (!site) return std::unexpected(site.error());
  for (const SitePage& row : kSitePages) {
    // The page's text only selects a row and never becomes part of the address.
    if (row.name == page) return context.open_browser(*site + std::string(row.path));
  }
  return std::unexpected("Unknown page");
}

std::expected<void, std::string> sign_out(const net::CommandContext& context) {
  // This runs before the key steps, so an error from them comes after the addon step has already
  // run.
  service::write_signed_out_addon(context);
  auto path = net::upload_key_path(context);
  if (!path) return std::unexpected(path.error());
  std::error_code error = context.files->remove(*path);
  // A missing key is the wanted end state, so signing out twice succeeds.
  if (error && error != std::errc::no_such_file_or_directory) {
    return std::unexpected("The sign-in could not be removed");
  }
  return {};
}

std::expected<std::string, std::string> encrypt_to_site(std::string plaintext, std::string recipient) {
  return service::encrypt_collector_save(std::move(plaintext), std::move(recipient));
}

}  // namespace quorvel::app
