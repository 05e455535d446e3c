/*
 * Prepares the app data folder and reads the saved upload key from it. upload_key_path creates the
 * folder before it gives a path, so even read_saved_sign_in can create it. That reader tells three
 * outcomes apart: a key, no key (nullopt) and an error text.
 */
#include "net/app_data.hpp"

#include <system_error>

#include "collection/hex.hpp"
#include "collection/utf8.hpp"

namespace quorvel::net {

namespace {

bool is_white_space(char32_t c) {
  // The range ends at U+200A, so the zero width space U+200B is not trimmed.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::string_view rest = text.substr(begin);
    const std::size_t length = collection::utf8_sequence_length(rest);
    // A length of 0 has to end the loop, since begin would never advance.
    if (length == 0 || !is_white_space(collection::decode_utf8(rest.substr(0, length)))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Walks back from the last byte to the start of its character: for U+00A0, stored as C2 A0,
    // start moves from A0 to C2 and both bytes are judged together.
    std::size_t start = end - 1;
    while (start > begin && collection::is_utf8_continuation_byte(text[start])) --start;
    const std::string_view last = text.substr(start, end - start);
    if (collection::utf8_sequence_length(last) != last.size() || !is_white_space(collection::decode_utf8(last))) break;
    end = start;
  }
  // Text of white space alone gives an empty view. The result points into the caller's text and
  // must not outlive it.
  return text.substr(begin, end - begin);
}

std::expected<std::filesystem::path, std::string> upload_key_path(const CommandContext& context) {
  platform::Files& files = *context.files;
  auto folder = context.app_data_folder();
  if (!folder) return std::unexpected("App data folder is unavailable");
  // The folder holds the upload key: only its owner may enter it. A folder we may not change
  // (someone else's) is left as it is; the key file is private on its own.
  if (files.create_folders(*folder, platform::Links::kFollow, platform::FileAccess::kOwnerOnly)) {
    return std::unexpected("App data folder could not be created");
  }
  (void)files.set_folder_access(*folder, platform::FileAccess::kOwnerOnly);
  // The path is given whether or not the key file exists.
  return *folder / "upload-key";
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view content,
                                                   platform::Files& files) {
  auto written = files.replace_whole(path, content, platform::FileAccess::kOwnerOnly);
  if (!written) return std::unexpected(written.error().message());
  return {};
}

std::expected<std::optional<std::string>, std::string> read_saved_sign_in(const CommandContext& context) {
  auto path = upload_key_path(context);
  if (!path) return std::unexpected(path.error());

  auto text = context.files->read_whole(*path, kMaxSignInFileBytes);
  if (!text) {
    switch (text.error().kind) {
      case platform::ReadFailure::kMissing: return std::nullopt;
      // Far more than a key and its white space: whatever it holds, it is no key.
      case platform::ReadFailure::kTooLarge: return std::nullopt;
      default: return std::unexpected("The saved sign-in could not be read");
    }
  }
  // Checked before the trim, which needs valid UTF-8. Invalid bytes are an error, while valid text
  // that is not 64 hex digits counts as signed out.
  if (!collection::is_valid_utf8(*text)) return std::unexpected("The saved sign-in could not be read");
  std::string_view key = trim_unicode_whitespace(*text);
  if (!collection::is_hex_digits(key, 64)) return std::nullopt;
  // Copied, because key is a view into text, which ends with this function.
  return std::string(key);
}

}  // namespace quorvel::net
