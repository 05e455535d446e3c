#pragma once
// Replacing a file whole, so that a reader sees either the old text or the new one, never a mix.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace quorvel::platform {

// Writes the bytes to a new temporary file beside `target` (created 0600), flushes it to disk,
// renames it over `target` and flushes the folder. On failure the temporary file is removed,
// `target` is left as it was, and the error is returned; success gives an empty error code.
std::error_code replace_file_whole(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quorvel::platform
