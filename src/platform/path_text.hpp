#pragma once
// Paths as the text the page sees: UTF-8, with anything that is not valid UTF-8 replaced by U+FFFD.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// The path as text, joined with this system's separator.
std::string path_text(const std::filesystem::path& path);

// The path as text when the text names it exactly: nullopt where no UTF-8 text can (bytes that
// are not UTF-8 where names are bytes, a surrogate without its partner where they are UTF-16), so
// that a caller can pass over a name that its text would not lead back to.
std::optional<std::string> exact_path_text(const std::filesystem::path& path);

// The path that UTF-8 text names. The standard library's own conversion of narrow text is not
// UTF-8 on every system; this one is (ill-formed bytes become U+FFFD where the system's names are
// UTF-16, and are kept as they are where names are bytes).
std::filesystem::path path_from_text(std::string_view text);

}  // namespace quorvel::platform
