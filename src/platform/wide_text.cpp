/*
 * Converts text both ways between UTF-8 and UTF-16 code units. The three conversions from UTF-16
 * share one walk over the units, which joins surrogate pairs, and they differ in the callback that
 * rules on a surrogate without a partner: stop, replace it, or write it as it is. The other
 * direction repairs its input first, so its loop can decode without handling errors.
 */
#include "platform/wide_text.hpp"

#include <type_traits>

#include "collection/utf8.hpp"

namespace quorvel::platform {

namespace {

using collection::append_utf8;
using collection::is_high_surrogate;
using collection::is_low_surrogate;

// Goes through the unsigned type first, so that a high unit is not sign-extended where wchar_t is
// signed.
char32_t unit_at(std::wstring_view wide, std::size_t i) {
  return static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
}

// Walks the code units; `on_unpaired` decides what an unpaired surrogate does, given the surrogate
// (false ends the walk).
template <typename OnUnpaired>
bool narrow_into(std::wstring_view wide, std::string& out, OnUnpaired on_unpaired) {
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t unit = unit_at(wide, i);
    // A high surrogate at the very end, or before anything but a low one, falls through as
    // unpaired; the next unit is then judged afresh.
    if (is_high_surrogate(unit) && i + 1 < wide.size() && is_low_surrogate(unit_at(wide, i + 1))) {
      append_utf8(out, collection::code_point_of_surrogates(unit, unit_at(wide, i + 1)));
      ++i;
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!on_unpaired(out, unit)) return false;
      continue;
    }
    append_utf8(out, unit);
  }
  return true;
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  // Ill-formed input is first made well-formed by the one rule the program has for it.
  const std::string text = collection::lossy_utf8(utf8);
  std::wstring wide;
  wide.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view rest = std::string_view(text).substr(at);
    const std::size_t length = collection::utf8_sequence_length(rest);
    const char32_t c = collection::decode_utf8(rest.substr(0, length));
    at += length;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction: 0xD800 + 0x3D gives 0xD83D, and 0xDC00 +
      // 0x200 gives 0xDE00.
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
    append_utf8(text, collection::kReplacementCharacter);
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
