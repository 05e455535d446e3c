#include "platform/path_text.hpp"

#include "collection/utf8.hpp"
#include "platform/wide_text.hpp"

namespace quorvel::platform {

namespace {

// A path's own characters as text: bytes on a system whose names are bytes, UTF-16 where they are
// wide. Overloads rather than a test of the type, so that each system compiles only its own.
[[maybe_unused]] std::string text_of(const std::string& native) { return collection::lossy_utf8(native); }
[[maybe_unused]] std::string text_of(const std::wstring& native) { return lossy_narrow(native); }

[[maybe_unused]] std::optional<std::string> exact_text_of(const std::string& native) {
  if (!collection::is_valid_utf8(native)) return std::nullopt;
  return native;
}
[[maybe_unused]] std::optional<std::string> exact_text_of(const std::wstring& native) { return narrow(native); }

[[maybe_unused]] std::filesystem::path path_of(std::string_view text, char) { return std::filesystem::path(std::string(text)); }
[[maybe_unused]] std::filesystem::path path_of(std::string_view text, wchar_t) { return std::filesystem::path(widen(text)); }

}  // namespace

std::string path_text(const std::filesystem::path& path) { return text_of(path.native()); }

std::optional<std::string> exact_path_text(const std::filesystem::path& path) { return exact_text_of(path.native()); }

std::filesystem::path path_from_text(std::string_view text) {
  return path_of(text, std::filesystem::path::value_type{});
}

}  // namespace quorvel::platform
