#pragma once
// The real `minisign` tool as an independent peer of our signature check: key pairs made per run
// without a password, signatures made with a trusted comment of the test's choosing, and the tool's
// own verdict on a file and a signature.

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::test {

struct MinisignKeys {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_text;  // the two-line public-key file
  std::string setting;      // its Base64, the form the updater's setting keeps
};

// A new passwordless key pair (`minisign -G -W`) in `folder`, files named after `name`; throws when
// the tool fails.
MinisignKeys make_minisign_keys(const std::filesystem::path& folder, const std::string& name);

// Signs `file` (`minisign -S`) with the trusted comment; `legacy` makes the old "Ed" form (-l).
// Gives the signature text; throws when the tool fails.
std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy = false);

// Whether `minisign -V` accepts `signature_text` for `file` with the keys' public key.
bool minisign_accepts(const MinisignKeys& keys, const std::filesystem::path& file, std::string_view signature_text);

}  // namespace quorvel::test
