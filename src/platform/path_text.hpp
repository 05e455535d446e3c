#pragma once
// Paths as the text the page sees: UTF-8, with anything that is not valid UTF-8 replaced by U+FFFD.

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::platform {

// Replaces every maximal ill-formed subsequence of the bytes by one U+FFFD; valid text is
// returned unchanged.
std::string lossy_utf8(std::string_view bytes);

// The path as text, joined with this system's separator.
std::string path_text(const std::filesystem::path& path);

}  // namespace quorvel::platform
