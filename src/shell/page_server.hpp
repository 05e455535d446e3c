#pragma once
// Turns a request of the window into an embedded asset: the fallbacks, the content type by
// extension and, for HTML pages only, the content security policy with the script hashes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_assets.hpp"

namespace quorvel::shell {

struct PageResponse {
  std::string path;  // the asset path that answered, without its leading "/"
  std::vector<std::uint8_t> body;
  std::string content_type;
  std::optional<std::string> content_security_policy;
};

// The policy sent with an HTML page: the configured policy's directives, with the page's nonces
// and `hashes` added to script-src ("'self'" kept first) and the style nonces to style-src.
std::string page_policy(std::string_view configured, const std::vector<std::string>& script_hashes,
                        const std::vector<std::string>& script_nonces, const std::vector<std::string>& style_nonces);

std::string content_type_for(std::string_view path);

// Serves the request path (the URL's path, percent-decoded, without query). nullopt is the
// not-found answer, reached only when even "index.html" cannot be read.
std::optional<PageResponse> serve_page(const AssetSource& assets, std::string_view configured_policy,
                                       std::string_view request_path);

// The script- and style-nonce markers an HTML page may carry; each is replaced by a fresh number.
inline constexpr std::string_view kScriptNonceMarker = "{{QUORVEL_SCRIPT_NONCE}}";
inline constexpr std::string_view kStyleNonceMarker = "{{QUORVEL_STYLE_NONCE}}";

}  // namespace quorvel::shell
