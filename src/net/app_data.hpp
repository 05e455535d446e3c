#pragma once
// The app data folder and the saved sign-in (the upload key file).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/command_context.hpp"
#include "platform/file.hpp"

namespace quorvel::net {

// The path of `upload-key` in the app data folder, creating the folder (and its parents) when
// missing; the folder itself is kept private to its owner (0700). Sibling files (game-folder.txt,
// progress-folder.txt) replace the file name.
std::expected<std::filesystem::path, std::string> upload_key_path(const CommandContext& context);

// Writes `content` as a new file readable only by its owner (0600), flushed to disk and renamed over
// `path`, so that a reader sees the old file or the whole new one. The error is the system's text.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view content, platform::Files& files);

// A key and any white space around it fit many times over; a larger file holds no key.
inline constexpr std::size_t kMaxSignInFileBytes = 64 * 1024;

// The saved upload key (64 hex digits, case kept); nullopt when no one is signed in. A folder or a
// named pipe in the file's place cannot be read; it is never waited on.
std::expected<std::optional<std::string>, std::string> read_saved_sign_in(const CommandContext& context);

// Removes Unicode White_Space characters from both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace quorvel::net
