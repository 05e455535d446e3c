/*
 * Parses the text of a saved `QuorvelDB = {...}` assignment into Json by recursive descent.
 * parse_saved_table checks the frame around the table, parse_lua_value chooses a reader by the
 * first byte, and parse_table calls back into parse_lua_value for its entries. They share one
 * LuaCursor, which carries the read position and the running count of values. The first failure is
 * handed up unchanged as text, and the cursor then stays wherever reading stopped. Size, nesting
 * and value count are bounded.
 */
#include "collection/lib.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <limits>
#include <utility>

namespace quorvel::collection {

namespace {

using Result = std::expected<Json, std::string>;

// Space, TAB, LF, FF and CR; vertical tab is not whitespace here.
constexpr bool is_space(unsigned char c) {
  return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D;
}

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Deliberately loose: it marks where a run of number-like bytes ends, and is_json_number then
// decides whether the run is a number.
constexpr bool is_number_byte(unsigned char c) {
  return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// The cast keeps bytes from 0x80 up positive, so range comparisons work where plain char is
// signed. `at` must lie inside the text.
unsigned char byte_at(const LuaCursor& cursor, std::size_t at) {
  return static_cast<unsigned char>(cursor.text[at]);
}

bool at_end(const LuaCursor& cursor) { return cursor.position >= cursor.text.size(); }

// May stop at the end of the text, so callers test at_end before they look at a byte.
void skip_space(LuaCursor& cursor) {
  while (!at_end(cursor) && is_space(byte_at(cursor, cursor.position))) ++cursor.position;
}

std::unexpected<std::string> fail_at(std::string_view what, std::size_t position) {
  return std::unexpected(std::string(what) + " at byte " + std::to_string(position));
}

std::unexpected<std::string> fail(const char* message) { return std::unexpected(std::string(message)); }

// A prefix test that ignores what follows the word. In `{nilx}` the nil is accepted and the
// leftover x then fails as a missing comma or brace. The subtraction relies on the position never
// passing the end of the text.
bool matches(const LuaCursor& cursor, std::string_view word) {
  return cursor.text.size() - cursor.position >= word.size() &&
         cursor.text.compare(cursor.position, word.size(), word) == 0;
}

// Checks that `run` is exactly one JSON number (RFC 8259) and reports whether it has a fraction or
// an exponent.
bool is_json_number(std::string_view run, bool& integral) {
  std::size_t i = 0;
  const std::size_t n = run.size();
  auto digit_at = [&](std::size_t at) { return at < n && is_digit(static_cast<unsigned char>(run[at])); };
  if (i < n && run[i] == '-') ++i;
  if (!digit_at(i)) return false;
  // A leading zero ends the integer part, so "012" leaves "12" unread and fails the final
  // comparison.
  if (run[i] == '0') {
    ++i;
  } else {
    while (digit_at(i)) ++i;
  }
  integral = true;
  if (i < n && run[i] == '.') {
    integral = false;
    ++i;
    if (!digit_at(i)) return false;
    while (digit_at(i)) ++i;
  }
  if (i < n && (run[i] == 'e' || run[i] == 'E')) {
    integral = false;
    ++i;
    if (i < n && (run[i] == '+' || run[i] == '-')) ++i;
    if (!digit_at(i)) return false;
    while (digit_at(i)) ++i;
  }
  // Leftover bytes mean the run was not one number, as in "1.2.3" or "1-2".
  return i == n;
}

// Whether a well-formed number that from_chars called out of range is too large (rather than too
// small): its decimal magnitude is integer digits plus the exponent.
bool overflows(std::string_view run) {
  // Needs a run that is_json_number accepted, since bytes are read without checking the grammar
  // again. "1e400" has magnitude 1 + 400 = 401 and is too large; "0.001e-400" has -2 - 400 = -402
  // and is too small.
  std::size_t i = run.front() == '-' ? 1 : 0;
  long long magnitude = 0;
  bool leading_zero_part = run[i] == '0';
  while (i < run.size() && is_digit(static_cast<unsigned char>(run[i]))) {
    ++magnitude;
    ++i;
  }
  if (leading_zero_part) magnitude = 0;
  if (i < run.size() && run[i] == '.') {
    ++i;
    if (leading_zero_part) {
      // 0.000123: the first significant digit lies this many places after the point.
      while (i < run.size() && run[i] == '0') {
        --magnitude;
        ++i;
      }
    }
    while (i < run.size() && is_digit(static_cast<unsigned char>(run[i]))) ++i;
  }
  if (i < run.size() && (run[i] == 'e' || run[i] == 'E')) {
    ++i;
    bool negative = run[i] == '-';
    if (run[i] == '+' || run[i] == '-') ++i;
    long long exponent = 0;
    for (; i < run.size(); ++i) {
      // Digits stop counting once the exponent reaches a billion, so a very long exponent cannot
      // overflow the sum while its sign still decides the outcome.
      if (exponent < 1000000000) exponent = exponent * 10 + (run[i] - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  // Zero is a sufficient dividing line because numbers outside the range of a double lie hundreds
  // of decimal places to either side of it.
  return magnitude > 0;
}

// Tries the narrowest fitting representation first: unsigned for integers without a sign, signed
// for negative ones, a float for the rest. 18446744073709551615 stays an unsigned integer, and one
// more becomes a float. The cursor moves past the whole run even when the number is refused.
Result parse_number(LuaCursor& cursor) {
  const std::size_t start = cursor.position;
  std::size_t end = start;
  while (end < cursor.text.size() && is_number_byte(byte_at(cursor, end))) ++end;
  cursor.position = end;
  const std::string_view run = cursor.text.substr(start, end - start);

  bool integral = false;
  if (!is_json_number(run, integral)) return fail("Invalid finite number");

  const char* first = run.data();
  const char* last = run.data() + run.size();
  if (integral) {
    if (run.front() != '-') {
      std::uint64_t value = 0;
      auto [ptr, error] = std::from_chars(first, last, value);
      if (error == std::errc() && ptr == last) return Json(value);
    } else if (run != "-0") {
      std::int64_t value = 0;
      auto [ptr, error] = std::from_chars(first, last, value);
      if (error == std::errc() && ptr == last) return Json(value);
    }
    // Too large for 64 bits, or -0: a float.
  }
  double value = 0.0;
  auto [ptr, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range) {
    if (overflows(run)) return fail("Invalid finite number");
    // A number too small for a double becomes zero and keeps its sign, instead of being refused.
    value = run.front() == '-' ? -0.0 : 0.0;
  } else if (error != std::errc() || ptr != last) {
    return fail("Invalid finite number");
  }
  if (!std::isfinite(value)) return fail("Invalid finite number");
  return Json(value);
}

// Positional entries go to `list` and keyed ones to `map`; which of them is filled decides the
// result at the end. The cursor must stand on the opening brace, and entries are read one level
// deeper than the table.
Result parse_table(LuaCursor& cursor, std::size_t depth) {
  ++cursor.position;  // the opening brace
  Json::array_t list;
  Json::object_t map;
  for (;;) {
    skip_space(cursor);
    // Tested at the start of each round, so both `{}` and a trailing comma as in `{1,}` close
    // here. `{,}` fails, because a comma cannot begin a value.
    if (!at_end(cursor) && byte_at(cursor, cursor.position) == '}') {
      ++cursor.position;
      break;
    }
    if (!at_end(cursor) && byte_at(cursor, cursor.position) == '[') {
      ++cursor.position;
      // The key must be a quoted string: `["a"] = 1` is read, while `[1] = 2` and a bare `a = 1`
      // are refused.
      auto key = parse_lua_string(cursor);
      if (!key) return std::unexpected(std::move(key.error()));
      skip_space(cursor);
      if (at_end(cursor) || byte_at(cursor, cursor.position) != ']') return fail_at("Unexpected token", cursor.position);
      ++cursor.position;
      skip_space(cursor);
      if (at_end(cursor) || byte_at(cursor, cursor.position) != '=') return fail_at("Unexpected token", cursor.position);
      ++cursor.position;
      auto value = parse_lua_value(cursor, depth + 1);
      if (!value) return value;
      // emplace does not replace an existing entry, and its false result makes a repeated key an
      // error instead of letting one value win.
      if (!map.emplace(std::move(*key), std::move(*value)).second) return fail("Duplicate table key");
    } else {
      auto value = parse_lua_value(cursor, depth + 1);
      if (!value) return value;
      // A nil entry is stored as null, so `{1,nil,3}` keeps three elements and later ones do not
      // shift.
      list.push_back(std::move(*value));
    }
    skip_space(cursor);
    if (!at_end(cursor) && byte_at(cursor, cursor.position) == ',') {
      ++cursor.position;
      continue;
    }
    // The brace is left unread so that the test at the top of the loop is the one place that
    // closes a table.
    if (!at_end(cursor) && byte_at(cursor, cursor.position) == '}') continue;
    return fail("Expected comma or closing brace");
  }
  // An empty table gives no hint of its kind and comes out as an empty list. Callers that expect
  // an object have to allow for that.
  if (map.empty()) return Json(std::move(list));
  if (list.empty()) return Json(std::move(map));
  return fail("Mixed tables are forbidden");
}

}  // namespace

// Skips ASCII in whole words and checks other sequences by their lead byte, which fixes the length
// and the range allowed for the second byte. Empty input is valid.
bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // ASCII runs eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // One high bit in the word hands over to the byte checks below, which step past any ASCII
      // before the sequence.
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so they fall through to the
    // refusal together with stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) low = 0xA0;   // no overlong forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // `need` counts the continuation bytes alone, so need + 1 bytes must remain. With two bytes
    // left and `need` 2, the sequence is cut short.
    if (static_cast<std::size_t>(end - p) <= need) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i <= need; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += need + 1;
  }
  return true;
}

// Gives the decoded bytes and leaves the cursor just after the closing quote. Plain stretches are
// copied in one piece between escapes.
std::expected<std::string, std::string> parse_lua_string(LuaCursor& cursor) {
  skip_space(cursor);
  if (at_end(cursor) || byte_at(cursor, cursor.position) != '"') return fail_at("Unexpected token", cursor.position);
  ++cursor.position;

  const std::string_view text = cursor.text;
  std::string out;
  bool ascii_only = true;
  for (;;) {
    // Copy the plain run up to the next quote, backslash or control byte in one piece.
    std::size_t run_start = cursor.position;
    std::size_t i = run_start;
    // Eight bytes at a time while none of them is a quote, a backslash, a control byte or
    // non-ASCII; the byte loop below sorts out the word that stopped this.
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    while (text.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      // The xor turns a matching byte into zero, and subtracting one from zero sets its high bit,
      // which the mask below picks up. A borrow may also flag a higher neighbour, but that merely
      // ends the fast path early.
      const std::uint64_t quote = word ^ (ones * '"');
      const std::uint64_t slash = word ^ (ones * '\\');
      // A byte is flagged when it is zero after the xor (quote/backslash) or below 0x20; any
      // byte with its high bit set stops the fast path too.
      const std::uint64_t flagged = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) |
                                    (word - ones * 0x20) | word;
      if (flagged & highs) break;
      i += 8;
    }
    while (i < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      // Words skipped above hold no high bits, so every unescaped non-ASCII byte passes through
      // this test.
      if (c >= 0x80) ascii_only = false;
      ++i;
    }
    out.append(text.data() + run_start, i - run_start);
    cursor.position = i;
    if (i >= text.size()) return fail("Unterminated string");
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      ++cursor.position;
      break;
    }
    if (c < 0x20) return fail("Unescaped control byte");
    // A backslash escape.
    ++i;
    if (i >= text.size()) return fail("Unterminated escape");
    unsigned char e = static_cast<unsigned char>(text[i]);
    switch (e) {
      case '"': out.push_back('"'); ++i; break;
      case '\\': out.push_back('\\'); ++i; break;
      case 'n': out.push_back('\n'); ++i; break;
      case 'r': out.push_back('\r'); ++i; break;
      case 't': out.push_back('\t'); ++i; break;
      default: {
        if (!is_digit(e)) return fail("Unsupported string escape");
        unsigned value = 0;
        std::size_t digits = 0;
        // Takes at most three digits, so `\65` is the letter A and `\1234` is byte 123 followed by
        // the character 4.
        while (digits < 3 && i < text.size() && is_digit(static_cast<unsigned char>(text[i]))) {
          value = value * 10 + static_cast<unsigned>(text[i] - '0');
          ++digits;
          ++i;
        }
        // Three digits can reach 999, which would not fit in one byte.
        if (value > 255) return fail("Invalid decimal escape");
        if (value >= 0x80) ascii_only = false;
        out.push_back(static_cast<char>(value));
      }
    }
    cursor.position = i;
  }
  // The check waits for the whole string because one character may be spread over several escapes:
  // `\195\169` forms a single two-byte character, though neither byte is valid alone.
  if (!ascii_only && !is_valid_utf8(out)) return fail("Invalid UTF-8 string");
  return out;
}

std::expected<Json, std::string> parse_lua_value(LuaCursor& cursor, std::size_t depth) {
  // Tables count as values as well as their entries. The count runs over the whole text, while the
  // depth limit bounds the recursion through parse_table. Both limits are inclusive.
  ++cursor.values;
  if (depth > kMaxValueDepth || cursor.values > kMaxValues) return fail("Parsing limit exceeded");
  skip_space(cursor);
  if (at_end(cursor)) return fail_at("Unsupported value", cursor.position);

  const std::size_t start = cursor.position;
  const unsigned char first = byte_at(cursor, start);
  switch (first) {
    case '"': {
      auto text = parse_lua_string(cursor);
      if (!text) return std::unexpected(std::move(text.error()));
      return Json(std::move(*text));
    }
    case 'f':
      // A word that does not match leaves the switch and ends in the shared error, with the cursor
      // still at the start of the value.
      if (!matches(cursor, "false")) break;
      cursor.position += 5;
      return Json(false);
    case 'n':
      if (!matches(cursor, "nil")) break;
      cursor.position += 3;
      return Json(nullptr);
    case 't':
      if (!matches(cursor, "true")) break;
      cursor.position += 4;
      return Json(true);
    case '{':
      return parse_table(cursor, depth);
    default:
      if (first == '-' || is_digit(first)) return parse_number(cursor);
      break;
  }
  return fail_at("Unsupported value", start);
}

std::expected<Json, std::string> parse_saved_table(std::string_view text) {
  if (text.size() > kMaxSaveBytes) return fail("Upload exceeds 4 MiB");
  LuaCursor cursor{text, 0, 0};
  skip_space(cursor);
  if (!matches(cursor, "QuorvelDB")) return fail("Expected QuorvelDB assignment");
  // The length of the name just matched. A longer name such as QuorvelDBx fails at the test for
  // the equals sign.
  cursor.position += 9;
  skip_space(cursor);
  if (at_end(cursor) || byte_at(cursor, cursor.position) != '=') return fail_at("Unexpected token", cursor.position);
  ++cursor.position;
  auto value = parse_lua_value(cursor, 0);
  if (!value) return value;
  skip_space(cursor);
  if (!at_end(cursor)) return fail("Trailing data is forbidden");
  // `QuorvelDB = {}` is refused here too, because an empty table is read as a list.
  if (!value->is_object()) return fail("QuorvelDB must be an object");
  return value;
}

}  // namespace quorvel::collection
