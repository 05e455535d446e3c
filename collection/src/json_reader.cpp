#include "json_reader.hpp"

#include <cstdint>
#include <string>

#include "collection/lib.hpp"
#include "text_scan.hpp"

namespace quorvel::collection {

namespace {

class Reader {
 public:
  Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  std::optional<Json> document() {
    Json value;
    if (!read_value(value, 0)) return std::nullopt;
    skip_space();
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (text_.compare(at_, word.size(), word) != 0) return false;
    at_ += word.size();
    return true;
  }

  bool read_value(Json& out, std::size_t depth) {
    skip_space();
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{': return read_object(out, depth + 1);
      case '[': return read_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!read_string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return read_number(out);
    }
  }

  bool read_number(Json& out) {
    const std::size_t start = at_;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (!is_digit(static_cast<unsigned char>(c)) && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') break;
      ++at_;
    }
    if (at_ == start) return false;
    auto value = number_from_text(text_.substr(start, at_ - start));
    if (!value) return false;
    out = std::move(*value);
    return true;
  }

  bool read_array(Json& out, std::size_t depth) {
    if (depth > max_depth_) return false;
    ++at_;
    Json::array_t list;
    if (!take(']')) {
      do {
        list.emplace_back();
        if (!read_value(list.back(), depth)) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    out = std::move(list);
    return true;
  }

  bool read_object(Json& out, std::size_t depth) {
    if (depth > max_depth_) return false;
    ++at_;
    Json::object_t map;
    if (!take('}')) {
      do {
        skip_space();
        std::string key;
        if (!read_string(key) || !take(':')) return false;
        Json value;
        if (!read_value(value, depth)) return false;
        map.insert_or_assign(std::move(key), std::move(value));
      } while (take(','));
      if (!take('}')) return false;
    }
    out = std::move(map);
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_hex4(std::uint32_t& out) {
    if (text_.size() - at_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(text_[at_++]);
      if (v < 0) return false;
      out = out << 4 | static_cast<std::uint32_t>(v);
    }
    return true;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // A string literal at the cursor (the opening quote not yet taken).
  bool read_string(std::string& out) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    ++at_;
    bool raw_non_ascii = false;
    for (;;) {
      std::size_t i = skip_plain_ascii(text_, at_);
      while (i < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) raw_non_ascii = true;
        ++i;
      }
      out.append(text_.data() + at_, i - at_);
      at_ = i;
      if (at_ >= text_.size()) return false;
      const char c = text_[at_++];
      if (c == '"') break;
      if (c != '\\') return false;  // a raw control byte
      if (at_ >= text_.size()) return false;
      switch (text_[at_++]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!read_hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate on its own
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!literal("\\u") || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    return !raw_non_ascii || is_valid_utf8(out);
  }

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<Json> read_json_text(std::string_view text, std::size_t max_depth) {
  return Reader(text, max_depth).document();
}

}  // namespace quorvel::collection
