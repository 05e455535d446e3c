#include "platform/wide_text.hpp"

#include "platform/path_text.hpp"

namespace quorvel::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Walks the code units; `on_unpaired` decides what an unpaired surrogate does, given the surrogate
// (false ends the walk).
template <typename OnUnpaired>
bool narrow_into(std::wstring_view wide, std::string& out, OnUnpaired on_unpaired) {
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
    if (is_high_surrogate(unit) && i + 1 < wide.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i + 1]));
      if (is_low_surrogate(next)) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!on_unpaired(out, unit)) return false;
      continue;
    }
    append_utf8(out, unit);
  }
  return true;
}

// The code point of a well-formed UTF-8 sequence at the start of `bytes`.
char32_t decode_one(std::string_view bytes, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[i])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  // Ill-formed input is first made well-formed by the one rule the program has for it.
  const std::string text = lossy_utf8(utf8);
  std::wstring wide;
  wide.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    const char32_t c = decode_one(std::string_view(text).substr(at), length);
    at += length;
    if (c >= 0x10000) {
      wide += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<wchar_t>(c);
    }
  }
  return wide;
}

std::optional<std::string> narrow(std::wstring_view wide) {
  std::string out;
  if (!narrow_into(wide, out, [](std::string&, char32_t) { return false; })) return std::nullopt;
  return out;
}

std::string lossy_narrow(std::wstring_view wide) {
  std::string out;
  narrow_into(wide, out, [](std::string& text, char32_t) {
    append_utf8(text, kReplacement);
    return true;
  });
  return out;
}

std::string narrow_keeping_unpaired(std::wstring_view wide) {
  std::string out;
  narrow_into(wide, out, [](std::string& text, char32_t surrogate) {
    append_utf8(text, surrogate);
    return true;
  });
  return out;
}

}  // namespace quorvel::platform
