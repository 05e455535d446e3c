#include "platform/path_text.hpp"

#include <cstddef>

#include "collection/lib.hpp"
#include "platform/wide_text.hpp"

namespace quorvel::platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// Length of the well-formed sequence at `at`, or 0 together with the length of the maximal
// ill-formed prefix in `bad` (always at least 1).
std::size_t well_formed_length(std::string_view text, std::size_t at, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const std::size_t left = text.size() - at;
  const unsigned char lead = byte(0);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The second byte has a narrowed range; the later ones are plain continuation bytes.
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= left) return 0;
    const unsigned char next = byte(i);
    const bool fits = i == 1 ? (next >= low && next <= high) : is_continuation(next);
    if (!fits) return 0;
    bad = i + 1;
  }
  return length;
}

// A path's own characters as text: bytes on a system whose names are bytes, UTF-16 where they are
// wide. Overloads rather than a test of the type, so that each system compiles only its own.
[[maybe_unused]] std::string text_of(const std::string& native) { return lossy_utf8(native); }
[[maybe_unused]] std::string text_of(const std::wstring& native) { return lossy_narrow(native); }

[[maybe_unused]] std::optional<std::string> exact_text_of(const std::string& native) {
  if (!collection::is_valid_utf8(native)) return std::nullopt;
  return native;
}
[[maybe_unused]] std::optional<std::string> exact_text_of(const std::wstring& native) { return narrow(native); }

[[maybe_unused]] std::filesystem::path path_of(std::string_view text, char) { return std::filesystem::path(std::string(text)); }
[[maybe_unused]] std::filesystem::path path_of(std::string_view text, wchar_t) { return std::filesystem::path(widen(text)); }

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t bad = 1;
    const std::size_t length = well_formed_length(bytes, at, bad);
    if (length > 0) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      text.append(kReplacement);
      at += bad;
    }
  }
  return text;
}

std::string path_text(const std::filesystem::path& path) { return text_of(path.native()); }

std::optional<std::string> exact_path_text(const std::filesystem::path& path) { return exact_text_of(path.native()); }

std::filesystem::path path_from_text(std::string_view text) {
  return path_of(text, std::filesystem::path::value_type{});
}

}  // namespace quorvel::platform
