#pragma once
// Text scanning shared by the save parser and the row JSON reader: JSON number runs with the
// value model's three representations, and the fast path over plain string bytes.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "collection/value.hpp"

namespace quorvel::collection {

inline constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Checks that `run` is exactly one JSON number (RFC 8259) and reports whether it has a fraction or
// an exponent.
inline bool is_json_number(std::string_view run, bool& integral) {
  std::size_t i = 0;
  const std::size_t n = run.size();
  auto digit_at = [&](std::size_t at) { return at < n && is_digit(static_cast<unsigned char>(run[at])); };
  if (i < n && run[i] == '-') ++i;
  if (!digit_at(i)) return false;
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
  return i == n;
}

// Whether a well-formed number that from_chars called out of range is too large (rather than too
// small): its decimal magnitude is integer digits plus the exponent.
inline bool overflows(std::string_view run) {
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
      if (exponent < 1000000000) exponent = exponent * 10 + (run[i] - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

// The value of a run that is exactly one finite JSON number: without fraction and exponent, a
// non-negative value that fits 64 bits is unsigned and a negative one that fits is signed;
// everything else (also -0) is a float. nullopt for anything else.
inline std::optional<Value> number_from_text(std::string_view run) {
  bool integral = false;
  if (!is_json_number(run, integral)) return std::nullopt;
  const char* first = run.data();
  const char* last = run.data() + run.size();
  if (integral) {
    if (run.front() != '-') {
      std::uint64_t value = 0;
      auto [ptr, error] = std::from_chars(first, last, value);
      if (error == std::errc() && ptr == last) return Value::unsigned_integer(value);
    } else if (run != "-0") {
      std::int64_t value = 0;
      auto [ptr, error] = std::from_chars(first, last, value);
      if (error == std::errc() && ptr == last) return Value::signed_integer(value);
    }
    // Too large for 64 bits, or -0: a float.
  }
  double value = 0.0;
  auto [ptr, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range) {
    if (overflows(run)) return std::nullopt;
    value = run.front() == '-' ? -0.0 : 0.0;
  } else if (error != std::errc() || ptr != last) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return Value::float_number(value);
}

inline constexpr bool is_number_byte(unsigned char c) {
  return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// The most digits of a decimal fraction that `read_number_run` converts by itself, and the powers of
// ten it divides by, each exact as a double.
inline constexpr std::size_t kMaxExactDigits = 15;
inline constexpr double kExactPowersOfTen[kMaxExactDigits] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};

// The longest run of number bytes at `at` (digits, signs, points and exponent letters) as one number,
// by `number_from_text`; `at` moves past the run. Plain integers of up to 19 digits, by far the most
// common numbers of a save, are converted on the way.
inline std::optional<Value> read_number_run(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  const std::size_t n = text.size();
  std::size_t i = at;
  const bool negative = i < n && text[i] == '-';
  if (negative) ++i;
  const std::size_t first_digit = i;
  std::uint64_t magnitude = 0;
  while (i < n && is_digit(static_cast<unsigned char>(text[i]))) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  const std::size_t digits = i - first_digit;
  const bool run_ends = i == n || !is_number_byte(static_cast<unsigned char>(text[i]));
  if (run_ends && digits >= 1 && digits <= 19 && (digits == 1 || text[first_digit] != '0')) {
    constexpr std::uint64_t kSignedLimit = std::uint64_t{1} << 63;
    if (!negative) {
      at = i;
      return Value::unsigned_integer(magnitude);
    }
    // -0 is a float, and so is anything below the signed range: both take the general path.
    if (magnitude != 0 && magnitude <= kSignedLimit) {
      at = i;
      return Value::signed_integer(magnitude == kSignedLimit ? INT64_MIN : -static_cast<std::int64_t>(magnitude));
    }
  }
  // A short decimal fraction such as 0.286 or -12.5, the coordinates of a save: with at most 15
  // digits in all its digits make an integer below 2^53 and its scale a power of ten below 10^15,
  // both exact as doubles, so one division rounds exactly as from_chars does.
  if (i < n && text[i] == '.' && digits >= 1 && digits + 1 <= kMaxExactDigits &&
      (digits == 1 || text[first_digit] != '0')) {
    std::size_t j = i + 1;
    const std::size_t first_fraction = j;
    std::uint64_t scaled = magnitude;
    while (j < n && is_digit(static_cast<unsigned char>(text[j])) && digits + (j - first_fraction) < kMaxExactDigits) {
      scaled = scaled * 10 + static_cast<std::uint64_t>(text[j] - '0');
      ++j;
    }
    const std::size_t fraction = j - first_fraction;
    if (fraction >= 1 && (j == n || !is_number_byte(static_cast<unsigned char>(text[j])))) {
      const double value = static_cast<double>(scaled) / kExactPowersOfTen[fraction];
      at = j;
      return Value::float_number(negative ? -value : value);
    }
  }
  while (i < n && is_number_byte(static_cast<unsigned char>(text[i]))) ++i;
  at = i;
  return number_from_text(text.substr(start, i - start));
}

// Skips string bytes while none is a quote, a backslash, a control byte or non-ASCII, sixteen at a
// time where the processor has SSE2 (every x86-64 does), else eight; returns where the byte-by-byte
// scan must take over.
inline std::size_t skip_plain_ascii(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (text.size() - i >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // Compared as signed bytes, everything from 0x80 up is below the space as well.
    const __m128i flagged = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, slash)),
                                         _mm_cmplt_epi8(bytes, space));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(flagged));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  while (text.size() - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t quote_bytes = word ^ (ones * '"');
    const std::uint64_t slash_bytes = word ^ (ones * '\\');
    // Flagged: a zero byte after the xor (quote/backslash), a byte below 0x20, or any high bit.
    const std::uint64_t flagged = ((quote_bytes - ones) & ~quote_bytes) | ((slash_bytes - ones) & ~slash_bytes) |
                                  (word - ones * 0x20) | word;
    if (flagged & highs) break;
    i += 8;
  }
  return i;
}

// Where the string bytes from `i` end: at the next quote, backslash or control byte, or at the end
// of the text. Sets `non_ascii` when a byte of 0x80 or above lies on the way, so that the caller
// knows to check the string as UTF-8.
inline std::size_t string_run_end(std::string_view text, std::size_t i, bool& non_ascii) {
  i = skip_plain_ascii(text, i);
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (c >= 0x80) non_ascii = true;
    ++i;
  }
  return i;
}

}  // namespace quorvel::collection
