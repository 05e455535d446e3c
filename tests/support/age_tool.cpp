/*
 * Runs the age command-line tools as child processes and exchanges data with them through files. A
 * key pair is made first; its identity file then serves each decryption, while the recipient text
 * goes to whoever encrypts. A failed key generation throws, but a failed decryption comes back as
 * an error value.
 */
#include "support/age_tool.hpp"

#include <atomic>
#include <stdexcept>
#include <system_error>

#include "support/process.hpp"
#include "support/scratch.hpp"

namespace quorvel::test {

AgeIdentity make_age_identity(const std::filesystem::path& folder) {
  AgeIdentity identity;
  identity.identity_file = folder / "identity.txt";
  auto keygen = run_process({"age-keygen", "-o", tool_path(identity.identity_file)});
  if (keygen.exit_code != 0) throw std::runtime_error("age-keygen failed: " + keygen.output);
  std::string text = read_file(identity.identity_file);
  const std::string marker = "# public key: ";
  auto at = text.find(marker);
  if (at == std::string::npos) throw std::runtime_error("age-keygen wrote no public key");
  auto end = text.find('\n', at);
  // With no newline after the key, `end` is npos and the huge count makes substr take the rest of
  // the text.
  identity.recipient = text.substr(at + marker.size(), end - at - marker.size());
  return identity;
}

std::expected<std::string, std::string> age_decrypt(const AgeIdentity& identity, std::string_view ciphertext,
                                                    const std::filesystem::path& work_folder) {
  // Shared by all calls in this process and atomic, so parallel decryptions in one folder get
  // different file names.
  static std::atomic<unsigned> counter{0};
  std::string stem = "age-" + std::to_string(counter++);
  auto input = work_folder / (stem + ".in");
  auto output = work_folder / (stem + ".out");
  write_file(input, ciphertext);
  auto run = run_process({"age", "-d", "-i", tool_path(identity.identity_file), "-o", tool_path(output), tool_path(input)});
  std::expected<std::string, std::string> result = std::unexpected(run.output);
  // age creates its output file lazily: an empty plaintext leaves none.
  if (run.exit_code == 0) result = std::filesystem::exists(output) ? read_file(output) : std::string();
  // The error_code overload keeps clean-up from throwing when a file can't be removed.
  std::error_code ignored;
  std::filesystem::remove(input, ignored);
  std::filesystem::remove(output, ignored);
  return result;
}

}  // namespace quorvel::test
