#pragma once
// UTF-8 text: checking it, encoding and decoding code points, counting and cutting it by
// characters, and the one rule for bytes that are not UTF-8: each maximal ill-formed subpart (the
// longest start of a sequence that could still have become well-formed, at least one byte) becomes
// one U+FFFD. Also the UTF-16 surrogates, which JSON escapes and Windows names carry.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::collection {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
// U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

constexpr bool is_utf8_continuation_byte(char byte) noexcept {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The length (1 to 4) of the well-formed sequence that `bytes` starts with; 0 when `bytes` is
// empty or starts with none, and then `ill_formed` holds the length of the maximal ill-formed
// subpart it starts with (at least 1 when `bytes` is not empty). Well-formed is strict: no overlong
// form, no surrogate, nothing above U+10FFFF.
constexpr std::size_t utf8_sequence_length(std::string_view bytes, std::size_t& ill_formed) noexcept {
  ill_formed = bytes.empty() ? 0 : 1;
  if (bytes.empty()) return 0;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte's range depends on the lead; the later ones are plain continuation bytes.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return 0;
    const auto next = static_cast<unsigned char>(bytes[i]);
    const bool fits = i == 1 ? next >= low && next <= high : is_utf8_continuation_byte(bytes[i]);
    if (!fits) return 0;
    ill_formed = i + 1;
  }
  return length;
}

constexpr std::size_t utf8_sequence_length(std::string_view bytes) noexcept {
  std::size_t ill_formed = 0;
  return utf8_sequence_length(bytes, ill_formed);
}

// Whether all of `bytes` is well-formed UTF-8 (see utf8_sequence_length).
bool is_valid_utf8(std::string_view bytes) noexcept;

// The code point of `sequence`, which holds exactly one well-formed sequence.
constexpr char32_t decode_utf8(std::string_view sequence) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
  switch (sequence.size()) {
    case 1: return byte(0);
    case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

// Writes the UTF-8 form of `code_point` (at most U+10FFFF, one to four bytes) at `into` and
// gives the end of what it wrote.
constexpr char* encode_utf8(char32_t code_point, char* into) noexcept {
  if (code_point < 0x80) {
    *into++ = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *into++ = static_cast<char>(0xC0 | (code_point >> 6));
    *into++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *into++ = static_cast<char>(0xE0 | (code_point >> 12));
    *into++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *into++ = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *into++ = static_cast<char>(0xF0 | (code_point >> 18));
    *into++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *into++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *into++ = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return into;
}

// Appends the UTF-8 form of `code_point` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// `bytes` with each maximal ill-formed subpart replaced by one U+FFFD; valid text comes back
// unchanged.
std::string lossy_utf8(std::string_view bytes);

// The number of characters (code points) of valid UTF-8 text.
std::size_t utf8_character_count(std::string_view text) noexcept;

// The first `limit` characters of valid UTF-8 text, never cut inside one.
std::string_view first_utf8_characters(std::string_view text, std::size_t limit) noexcept;

constexpr bool is_high_surrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point that a high surrogate followed by a low one stands for.
constexpr char32_t code_point_of_surrogates(char32_t high, char32_t low) noexcept {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace quorvel::collection
