#pragma once
// Text between the program's UTF-8 and the UTF-16 that Windows speaks (wide strings, one code unit
// per wchar_t). Windows names may hold a surrogate without its partner, which no UTF-8 text can
// carry; each conversion says what it does with one.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// UTF-8 to UTF-16; every maximal ill-formed sequence becomes one U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; nullopt when a surrogate has no partner (the text has no Unicode form).
std::optional<std::string> narrow(std::wstring_view wide);

// UTF-16 to UTF-8 with every unpaired surrogate replaced by U+FFFD.
std::string lossy_narrow(std::wstring_view wide);

// UTF-16 to UTF-8 with every unpaired surrogate written in UTF-8's three-byte pattern as if it were
// a character (0xED, then 0xA0 to 0xBF, then a continuation byte): the bytes keep the text apart
// from any other, yet are not UTF-8, so that every check for UTF-8 refuses them.
std::string narrow_keeping_unpaired(std::wstring_view wide);

}  // namespace quorvel::platform
