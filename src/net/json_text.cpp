#include "net/json_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "collection/hex.hpp"
#include "collection/utf8.hpp"

namespace quorvel::net {

namespace {

// A reader of its own rather than nlohmann's parser: the bridge brings whole saves (megabytes) in
// one string, which nlohmann's lexer builds a byte at a time. This one finds where a string ends,
// then unescapes it in one pass into storage of that size. The values it builds, and what it
// refuses, are those of nlohmann's parser under the rules in the header.
class Reader {
 public:
  explicit Reader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool document(Json& out) {
    skip_space();
    if (!value(out, 1)) return false;
    skip_space();
    return at_ == end_;
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  static constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

  static constexpr std::uint64_t has_zero_byte(std::uint64_t word) { return (word - kOnes) & ~word & kHighs; }

  // Whether one of these eight bytes ends a run of bytes copied as they are: a quote, a backslash,
  // a control character or the start of a multi-byte sequence.
  static bool any_special(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return (has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\')) |
            ((word - kOnes * 0x20) & ~word & kHighs) | (word & kHighs)) != 0;
  }

  // Whether one of these eight bytes is a quote or a backslash.
  static bool any_quote_or_backslash(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return (has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\'))) != 0;
  }

  static bool plain(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Steps over `expected` if it comes next.
  bool take(char expected) {
    if (at_ == end_ || *at_ != expected) return false;
    ++at_;
    return true;
  }

  // After a member or an item: a comma leads to the next one, `close` ends the list or object with
  // `done` set, and anything else is refused.
  bool next_entry(char close, bool& done) {
    skip_space();
    done = take(close);
    if (done) return true;
    if (!take(',')) return false;
    skip_space();
    return true;
  }

  // `level` is the nesting a list or object here would have, the outermost counting as 1.
  bool value(Json& out, std::size_t level) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return object(out, level);
      case '[':
        return array(out, level);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return number(out);
    }
  }

  bool object(Json& out, std::size_t level) {
    if (level >= kMaxJsonNesting) return false;
    ++at_;
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    skip_space();
    if (take('}')) return true;
    for (bool done = false; !done;) {
      if (at_ == end_ || *at_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      Json member;
      if (!value(member, level + 1)) return false;
      // A repeated key keeps its last value.
      members.insert_or_assign(std::move(key), std::move(member));
      if (!next_entry('}', done)) return false;
    }
    return true;
  }

  bool array(Json& out, std::size_t level) {
    if (level >= kMaxJsonNesting) return false;
    ++at_;
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    skip_space();
    if (take(']')) return true;
    for (bool done = false; !done;) {
      if (!value(items.emplace_back(), level + 1)) return false;
      if (!next_entry(']', done)) return false;
    }
    return true;
  }

  // At the opening quote. The text up to the closing quote is never shorter than what it unescapes
  // to, so its length is room enough.
  bool string(std::string& out) {
    const char* begin = ++at_;
    const char* close = begin;
    for (;;) {
      while (end_ - close >= 8 && !any_quote_or_backslash(close)) close += 8;
      while (close != end_ && *close != '"' && *close != '\\') ++close;
      if (close == end_) return false;
      if (*close == '"') break;
      if (end_ - close < 2) return false;
      close += 2;
    }
    bool valid = true;
    out.resize_and_overwrite(static_cast<std::size_t>(close - begin), [&](char* into, std::size_t) {
      char* const start = into;
      valid = unescape(begin, close, into);
      return valid ? static_cast<std::size_t>(into - start) : 0;
    });
    at_ = close + 1;
    return valid;
  }

  // Four hexadecimal digits after "\u" at `at`, or -1.
  static long escaped_unit(const char* at, const char* end) {
    if (end - at < 6 || at[0] != '\\' || at[1] != 'u') return -1;
    long unit = 0;
    for (int i = 2; i < 6; ++i) {
      const int digit = collection::hex_digit_value(at[i]);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  }

  static bool unescape(const char* from, const char* end, char*& into) {
    while (from != end) {
      const char* run = from;
      while (end - from >= 8 && !any_special(from)) from += 8;
      while (from != end && plain(static_cast<unsigned char>(*from))) ++from;
      std::memcpy(into, run, static_cast<std::size_t>(from - run));
      into += from - run;
      if (from == end) return true;
      const auto byte = static_cast<unsigned char>(*from);
      if (byte >= 0x80) {
        const std::size_t length =
            collection::utf8_sequence_length(std::string_view(from, static_cast<std::size_t>(end - from)));
        if (length == 0) return false;
        std::memcpy(into, from, length);
        into += length;
        from += length;
        continue;
      }
      // A control character, or a quote that the search for the closing one took as escaped.
      if (byte != '\\' || end - from < 2) return false;
      switch (from[1]) {
        case '"': *into++ = '"'; break;
        case '\\': *into++ = '\\'; break;
        case '/': *into++ = '/'; break;
        case 'b': *into++ = '\b'; break;
        case 'f': *into++ = '\f'; break;
        case 'n': *into++ = '\n'; break;
        case 'r': *into++ = '\r'; break;
        case 't': *into++ = '\t'; break;
        case 'u': {
          const long unit = escaped_unit(from, end);
          if (unit < 0 || collection::is_low_surrogate(static_cast<char32_t>(unit))) return false;
          if (collection::is_high_surrogate(static_cast<char32_t>(unit))) {
            const long low = escaped_unit(from + 6, end);
            if (low < 0 || !collection::is_low_surrogate(static_cast<char32_t>(low))) return false;
            into = collection::encode_utf8(
                collection::code_point_of_surrogates(static_cast<char32_t>(unit), static_cast<char32_t>(low)), into);
            from += 12;
          } else {
            into = collection::encode_utf8(static_cast<char32_t>(unit), into);
            from += 6;
          }
          continue;
        }
        default:
          return false;
      }
      from += 2;
    }
    return true;
  }

  static bool digit(const char* at, const char* end) { return at != end && *at >= '0' && *at <= '9'; }

  bool number(Json& out) {
    const char* begin = at_;
    const char* at = at_;
    const bool negative = at != end_ && *at == '-';
    if (negative) ++at;
    if (!digit(at, end_)) return false;
    if (*at == '0') {
      ++at;
    } else {
      while (digit(at, end_)) ++at;
    }
    bool whole = true;
    if (at != end_ && *at == '.') {
      whole = false;
      if (!digit(++at, end_)) return false;
      while (digit(at, end_)) ++at;
    }
    if (at != end_ && (*at == 'e' || *at == 'E')) {
      whole = false;
      ++at;
      if (at != end_ && (*at == '+' || *at == '-')) ++at;
      if (!digit(at, end_)) return false;
      while (digit(at, end_)) ++at;
    }
    at_ = at;
    if (whole && !negative) {
      std::uint64_t unsigned_value = 0;
      if (std::from_chars(begin, at, unsigned_value).ec == std::errc()) {
        out = unsigned_value;
        return true;
      }
    } else if (whole) {
      std::int64_t signed_value = 0;
      if (std::from_chars(begin, at, signed_value).ec == std::errc()) {
        // "-0" is the only way to write a signed zero, and it reads as the float -0.0.
        if (signed_value == 0) {
          out = -0.0;
        } else {
          out = signed_value;
        }
        return true;
      }
    }
    // A fraction, an exponent, or an integer beyond 64 bits.
    double float_value = 0;
    if (std::from_chars(begin, at, float_value).ec == std::errc()) {
      out = float_value;
      return true;
    }
    // Out of range for a double: nlohmann keeps an underflow as the C library rounds it and refuses
    // an overflow, and it is asked here so that the two cannot differ.
    Json single = Json::parse(begin, at, nullptr, false);
    if (!single.is_number_float()) return false;
    out = std::move(single);
    return true;
  }

  const char* at_;
  const char* const end_;
};

}  // namespace

std::optional<Json> read_json(std::string_view text) {
  // A byte-order mark and a NUL byte outside an escape are refused by the grammar itself: neither
  // is space, a value or a character a string may hold as it is.
  Json value;
  if (!Reader(text).document(value)) return std::nullopt;
  return value;
}

}  // namespace quorvel::net
