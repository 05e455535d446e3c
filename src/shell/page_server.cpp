/*
 * Answers a request from the embedded assets and, for HTML, builds the policy that belongs to that
 * one copy of the page. serve_page settles which asset answers, writes random numbers over the
 * page's nonce markers, then passes those numbers and the asset's script hashes to page_policy.
 * Body and policy must come from the same call, since each call draws new numbers. Nothing is kept
 * between requests.
 */
#include "shell/page_server.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace quorvel::shell {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Space, tab and line breaks around a policy directive.
std::string trim_space_tab_cr_lf(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  // A blank piece, such as the one after a closing ";", comes back empty and page_policy drops it.
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// Replaces every marker in the page by its own fresh random number; gives the numbers used.
std::vector<std::string> replace_nonces(std::string& page, std::string_view marker) {
  std::vector<std::string> nonces;
  for (auto at = page.find(marker); at != std::string::npos; at = page.find(marker, at)) {
    std::uint64_t number = 0;
    randombytes_buf(&number, sizeof number);
    std::string nonce = std::to_string(number);
    page.replace(at, marker.size(), nonce);
    // The next search starts behind the number just written, so replaced text is not scanned
    // again.
    at += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

void add_sources(std::string& directive, const std::vector<std::string>& nonces,
                 const std::vector<std::string>& hashes) {
  // With nothing to add the directive stays exactly as configured, without an added 'self'.
  if (nonces.empty() && hashes.empty()) return;
  if (directive.find("'self'") == std::string::npos) directive += " 'self'";
  for (const auto& nonce : nonces) directive += " 'nonce-" + nonce + "'";
  for (const auto& hash : hashes) directive += " " + hash;
}

}  // namespace

std::string page_policy(std::string_view configured, const std::vector<std::string>& script_hashes,
                        const std::vector<std::string>& script_nonces, const std::vector<std::string>& style_nonces) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  while (start <= configured.size()) {
    auto end = configured.find(';', start);
    if (end == std::string_view::npos) end = configured.size();
    std::string directive = trim_space_tab_cr_lf(configured.substr(start, end - start));
    if (!directive.empty()) directives.push_back(std::move(directive));
    // For the last piece end is the size, so start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  for (auto& directive : directives) {
    std::string_view name = std::string_view(directive).substr(0, directive.find(' '));
    if (name == "script-src") add_sources(directive, script_nonces, script_hashes);
    if (name == "style-src") add_sources(directive, style_nonces, {});
  }
  std::string policy;
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive;
  }
  return policy;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
      {".html", "text/html"},
      {".css", "text/css"},
      {".mjs", "text/javascript"},
      {".js", "text/javascript"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
  }};
  // The comparison is case-sensitive: "logo.PNG" falls through to the octet-stream default.
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(path, extension)) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<PageResponse> serve_page(const AssetSource& assets, std::string_view configured_policy,
                                       std::string_view request_path) {
  // Only one leading "/" goes: "//uploader.mjs" asks for the key "//uploader.mjs", which is no asset.
  std::string path;
  // An empty request names the index directly, while "/" leaves path empty and reaches the index
  // through the fallbacks below.
  if (request_path.empty()) {
    path = "index.html";
  } else {
    path = std::string(request_path.front() == '/' ? request_path.substr(1) : request_path);
  }

  auto key_of = [](std::string_view name) {
    // Appended, not `"/" + std::string(name)`: GCC 12 misreads that as an overlapping copy at -O3.
    std::string key = "/";
    key.append(name);
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
  };

  std::optional<std::vector<std::uint8_t>> body = assets.get(key_of(path));
  if (!body) {
    // The folder's own index is joined to the name, so the empty name (the request "/") gives
    // "index.html" rather than "/index.html".
    std::string folder_index = path.empty() ? std::string("index.html") : path + "/index.html";
    // Tried in order until one exists: "help" gives "help.html", then "help/index.html", then the
    // front page, so an unknown name is answered with "index.html" rather than not found.
    for (std::string candidate : {path + ".html", std::move(folder_index), std::string("index.html")}) {
      body = assets.get(key_of(candidate));
      if (body) {
        // From here path names the asset found, not the one asked for; otherwise "help" answered
        // by "help.html" would get the octet-stream type and no policy.
        path = std::move(candidate);
        break;
      }
    }
  }
  if (!body) return std::nullopt;

  PageResponse response;
  response.content_type = content_type_for(path);
  if (ends_with(path, ".html")) {
    std::string page(body->begin(), body->end());
    // The markers must be replaced before the policy is built, because the policy lists the
    // numbers drawn here.
    auto script_nonces = replace_nonces(page, kScriptNonceMarker);
    auto style_nonces = replace_nonces(page, kStyleNonceMarker);
    response.content_security_policy =
        page_policy(configured_policy, assets.csp_hashes(key_of(path)), script_nonces, style_nonces);
    // The numbers differ in length from the markers, so the body is refilled whole.
    body->assign(page.begin(), page.end());
  }
  // Moved last, since the type, the HTML test and the hash lookup above still read path.
  response.path = std::move(path);
  response.body = std::move(*body);
  return response;
}

}  // namespace quorvel::shell
