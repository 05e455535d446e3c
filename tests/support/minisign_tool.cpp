/*
 * Runs the minisign command-line tool to make keys, sign files and check signatures, passing
 * everything through files on disk. The key pair made first is what signing and checking take
 * their key paths from. A failed key creation or signing throws with the tool's output, while a
 * failed check is simply a false result.
 */
#include "support/minisign_tool.hpp"

#include <sodium.h>

#include <stdexcept>

#include "support/process.hpp"
#include "support/scratch.hpp"

namespace quorvel::test {

MinisignKeys make_minisign_keys(const std::filesystem::path& folder, const std::string& name) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  MinisignKeys keys;
  keys.public_file = folder / (name + ".pub");
  keys.secret_file = folder / (name + ".key");
  // -W makes the key without a password, so no prompt waits for input, and -f overwrites files
  // left under the same name.
  auto made = run_process({"minisign", "-G", "-W", "-f", "-p", tool_path(keys.public_file), "-s",
                           tool_path(keys.secret_file)});
  if (made.exit_code != 0) throw std::runtime_error("minisign -G failed: " + made.output);
  keys.public_text = read_file(keys.public_file);
  // The libsodium length counts the terminating zero, which the encoder writes too; 3 bytes of
  // text need 4 characters and so a buffer of 5.
  std::string base64(sodium_base64_ENCODED_LEN(keys.public_text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(base64.data(), base64.size(), reinterpret_cast<const unsigned char*>(keys.public_text.data()),
                    keys.public_text.size(), sodium_base64_VARIANT_ORIGINAL);
  base64.pop_back();  // the terminating zero
  keys.setting = base64;
  return keys;
}

std::string minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy) {
  std::filesystem::path signature = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", tool_path(keys.secret_file), "-x", tool_path(signature),
                                   "-t", trusted_comment, "-m", tool_path(file)};
  // Position 2 is right behind the action, giving minisign -S -l -s and so on, which keeps each
  // later option next to its value.
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  auto signed_ = run_process(argv);
  if (signed_.exit_code != 0) throw std::runtime_error("minisign -S failed: " + signed_.output);
  return read_file(signature);
}

bool minisign_accepts(const MinisignKeys& keys, const std::filesystem::path& file, std::string_view signature_text) {
  std::filesystem::path signature = file.string() + ".check.minisig";
  // The signature under test gets a file name of its own, so the one that minisign_sign left
  // beside the file is not overwritten.
  write_file(signature, signature_text);
  auto verified = run_process({"minisign", "-V", "-q", "-p", tool_path(keys.public_file), "-x", tool_path(signature),
                               "-m", tool_path(file)});
  std::filesystem::remove(signature);
  return verified.exit_code == 0;
}

}  // namespace quorvel::test
