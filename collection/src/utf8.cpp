/*
 * Checks, repairs, counts and cuts UTF-8 text held in byte strings. Counting and cutting look only
 * at which bytes are continuation bytes, so they do not validate their input.
 */
#include "collection/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace quorvel::collection {

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // ASCII runs eight bytes at a time.
    while (bytes.size() - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + at, 8);
      // A set top bit marks a non-ASCII byte somewhere in the word; the code below then steps over
      // one sequence before the fast loop is tried again.
      if (word & 0x8080808080808080ull) break;
      at += 8;
    }
    if (at >= bytes.size()) break;
    const std::size_t length = utf8_sequence_length(bytes.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t code_point) {
  char bytes[4];
  out.append(bytes, encode_utf8(code_point, bytes));
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t ill_formed = 0;
    const std::size_t length = utf8_sequence_length(bytes.substr(at), ill_formed);
    if (length > 0) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      text.append(kReplacementUtf8);
      at += ill_formed;
    }
  }
  return text;
}

std::size_t utf8_character_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (char c : text) {
    if (!is_utf8_continuation_byte(c)) ++count;
  }
  return count;
}

std::string_view first_utf8_characters(std::string_view text, std::size_t limit) noexcept {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_utf8_continuation_byte(text[i])) continue;
    // Cutting at the next lead byte keeps the last character whole: "aéb" with limit 2 stops at
    // index 3 and returns three bytes.
    if (seen == limit) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace quorvel::collection
