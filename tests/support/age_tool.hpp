#pragma once
// The real `age` and `age-keygen` tools as an independent peer of our encryption.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::test {

struct AgeIdentity {
  std::filesystem::path identity_file;
  std::string recipient;  // "age1..."
};

// Makes a new identity with `age-keygen` in `folder`; throws when the tool fails.
AgeIdentity make_age_identity(const std::filesystem::path& folder);

// Decrypts `ciphertext` (armoured or binary) with `age -d -i`; the tool's output on failure.
// `work_folder` holds the temporary files.
std::expected<std::string, std::string> age_decrypt(const AgeIdentity& identity, std::string_view ciphertext,
                                                    const std::filesystem::path& work_folder);

}  // namespace quorvel::test
