/*
 * Turns manifest text into a version and, for one platform, a release entry, and later ties a
 * downloaded package to that entry. Parsing works from the outside in and stops at the first
 * problem with a message, while a platform the manifest doesn't list is an ordinary result without
 * a release. The manifest's version is copied into the release, and the signature check builds its
 * expected comment from that copy, so the version compared and the version signed must be the same
 * text.
 */
#include "net/update_manifest.hpp"

#include "collection/json.hpp"
#include "net/json_text.hpp"
#include "net/version.hpp"

namespace quorvel::net {

namespace {

// Gives null both for a missing member and for one that is not a string. The pointer refers into
// the JSON object and is good only while that object lives.
const std::string* text_member(const Json& object, const char* name) {
  const Json* value = collection::find_member(object, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text, std::string_view platform) {
  if (text.size() > kManifestLimit) return std::unexpected("the manifest is too large");
  const std::optional<Json> read = read_json(text);
  if (!read) return std::unexpected("the manifest is not JSON");
  const Json& document = *read;
  if (!document.is_object()) return std::unexpected("the manifest is not an object");

  const std::string* version = text_member(document, "version");
  if (version == nullptr) return std::unexpected("the manifest has no version");
  // Only validity matters here, so the parsed parts are dropped and the text is kept as written:
  // "0.17" and "0.17.0" are equal as versions but make different signature comments.
  if (!parse_program_version(*version)) return std::unexpected("the manifest's version is not a version");
  UpdateManifest manifest;
  manifest.version = *version;

  const Json* platforms = collection::find_member(document, "platforms");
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
  // The comment is compared only once the signature itself has verified.
  if (!comment) return std::unexpected(comment.error());
  // Without this, any older package signed with the same key could be served as the newest one.
  if (*comment != release_comment(program, release.version, platform)) {
    return std::unexpected("the signature is for another release: " + *comment);
  }
  return {};
}

}  // namespace quorvel::net
