#pragma once
// The program's update manifest, whose versions follow the program's own rule (net/version.hpp).
// Pure: no files, no network, no clock; compiled into the fuzz targets as it is.
//
// The manifest is one JSON object:
//   {"version": "0.17.0",
//    "platforms": {"linux-x86_64": {"url": "https://…/quorvel-uploader", "signature": "<.minisig text>"}}}
// Other members are ignored. A release's signature must carry the trusted comment
// "{program} {version} {platform}" (see release_comment), so that an older signed package cannot be
// passed off as a newer release.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/minisign.hpp"

namespace quorvel::net {

// The largest manifest read at all.
inline constexpr std::size_t kManifestLimit = 64 * 1024;

struct ManifestRelease {
  std::string version;
  std::string url;        // the package's address, as the manifest gives it
  std::string signature;  // the package's minisign signature text
};

struct UpdateManifest {
  std::string version;
  // The entry of the platform asked for, when the manifest has one.
  std::optional<ManifestRelease> release;
};

// Reads the manifest and the entry of `platform`. The message says what is wrong (for
// diagnostics only): not JSON, not an object, no version or an invalid one, a `platforms` member
// that is not an object, or an entry for `platform` without a text `url` and `signature`.
std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text, std::string_view platform);

// The trusted comment a release's signature must carry, exactly.
std::string release_comment(std::string_view program, std::string_view version, std::string_view platform);

// The package checked as `release` of `program` for `platform`: the signature verifies with `key`
// (minisign::verify_signature) and its trusted comment is release_comment(...) exactly. The
// message says what is wrong (for diagnostics only).
std::expected<void, std::string> verify_release_signature(std::span<const std::uint8_t> package,
                                                          const ManifestRelease& release,
                                                          const minisign::PublicKey& key, std::string_view program,
                                                          std::string_view platform);

}  // namespace quorvel::net
