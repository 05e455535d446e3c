#pragma once
// Counting and cutting valid UTF-8 text by characters (Unicode scalar values), never inside one.

#include <cstddef>
#include <string_view>

namespace quorvel::service {

inline bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The number of characters of valid UTF-8 text.
inline std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if (!is_continuation_byte(c)) ++count;
  }
  return count;
}

// The first `limit` characters of valid UTF-8 text.
inline std::string_view first_characters(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation_byte(text[i])) continue;
    if (seen == limit) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace quorvel::service
