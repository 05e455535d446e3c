#include "net/update_manifest.hpp"

#include <nlohmann/json.hpp>

namespace quorvel::net {

namespace {

constexpr std::size_t kMaxVersionParts = 8;
// 18 decimal digits always fit in 64 bits.
constexpr std::size_t kMaxPartDigits = 18;

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const nlohmann::json& object, const char* name) {
  const nlohmann::json* value = member(object, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > kMaxPartDigits || parts.size() == kMaxVersionParts) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::strong_ordering compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  const std::size_t length = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t left = i < a.size() ? a[i] : 0;
    const std::uint64_t right = i < b.size() ? b[i] : 0;
    if (left != right) return left <=> right;
  }
  return std::strong_ordering::equal;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  return a && b && compare_versions(*a, *b) == std::strong_ordering::greater;
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text, std::string_view platform) {
  if (text.size() > kManifestLimit) return std::unexpected("the manifest is too large");
  const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded()) return std::unexpected("the manifest is not JSON");
  if (!document.is_object()) return std::unexpected("the manifest is not an object");

  const std::string* version = text_member(document, "version");
  if (version == nullptr) return std::unexpected("the manifest has no version");
  if (!parse_version(*version)) return std::unexpected("the manifest's version is not a version");
  UpdateManifest manifest;
  manifest.version = *version;

  const nlohmann::json* platforms = member(document, "platforms");
  if (platforms == nullptr) return manifest;
  if (!platforms->is_object()) return std::unexpected("the manifest's platforms are not an object");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return manifest;
  if (!entry->is_object()) return std::unexpected("the platform's entry is not an object");
  const std::string* url = text_member(*entry, "url");
  const std::string* signature = text_member(*entry, "signature");
  if (url == nullptr) return std::unexpected("the platform's entry has no url");
  if (signature == nullptr) return std::unexpected("the platform's entry has no signature");
  manifest.release = ManifestRelease{*version, *url, *signature};
  return manifest;
}

std::string release_comment(std::string_view program, std::string_view version, std::string_view platform) {
  std::string comment(program);
  comment.append(" ").append(version).append(" ").append(platform);
  return comment;
}

std::expected<void, std::string> verify_release_signature(std::span<const std::uint8_t> package,
                                                          const ManifestRelease& release,
                                                          const minisign::PublicKey& key, std::string_view program,
                                                          std::string_view platform) {
  auto comment = minisign::verify_signature(package, release.signature, key);
  if (!comment) return std::unexpected(comment.error());
  // Without this, any older package signed with the same key could be served as the newest one.
  if (*comment != release_comment(program, release.version, platform)) {
    return std::unexpected("the signature is for another release: " + *comment);
  }
  return {};
}

}  // namespace quorvel::net
