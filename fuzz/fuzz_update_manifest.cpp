// Any bytes either give an update manifest, a minisign signature, a public key and a version, or
// a message; nothing read ever passes a signature check it could not have passed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/minisign.hpp"
#include "net/update_manifest.hpp"
#include "net/version.hpp"

namespace {

using namespace quorvel::net;

// A fixed key that signed nothing the fuzzer could know.
const minisign::PublicKey& fixed_key() {
  static const minisign::PublicKey key = [] {
    auto parsed = minisign::parse_public_key(
        "untrusted comment: minisign public key 7E60322A5361E57A\n"
        "RWR65WFTKjJgfrhTRK7MPProLij7ovMTbZ4mLYu12AF3GmVFKVfT/GB3\n");
    if (!parsed) std::abort();
    return *parsed;
  }();
  return key;
}

void check_signature_text(std::string_view text, std::string_view message) {
  auto signature = minisign::parse_signature(text);
  if (signature && signature->trusted_comment.find('\n') != std::string::npos) std::abort();
  auto verified = minisign::verify_signature(
      {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()}, text, fixed_key());
  // Its secret half is gone: nothing verifies against it.
  if (verified) std::abort();
  if (!signature && verified.error().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto manifest = parse_update_manifest(text, "linux-x86_64");
  if (manifest) {
    auto version = parse_program_version(manifest->version);
    if (!version || compare_program_versions(*version, *version) != std::strong_ordering::equal) std::abort();
    if (is_newer_program_version(manifest->version, manifest->version)) std::abort();
    if (manifest->release) {
      if (manifest->release->version != manifest->version) std::abort();
      check_signature_text(manifest->release->signature, text);
    }
  } else if (manifest.error().empty()) {
    std::abort();
  }

  check_signature_text(text, text);
  (void)minisign::parse_public_key(text);
  (void)minisign::parse_public_key_setting(text);

  if (auto version = parse_program_version(text)) {
    if (version->empty() || compare_program_versions(*version, *version) != std::strong_ordering::equal) std::abort();
  }
  if (auto version = addon_version_number(text)) {
    if (version->empty() || version->size() > 4 || addon_version_lower(*version, *version)) std::abort();
  }
  return 0;
}
