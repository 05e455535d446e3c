#include "platform/absolute_path.hpp"

#include <string_view>

namespace quorvel::platform {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_drive_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

bool is_absolute_path(const std::filesystem::path& path) {
  const std::wstring_view text = path.native();
  if (text.size() >= 3 && is_drive_letter(text[0]) && text[1] == L':' && is_separator(text[2])) return true;
  // A share's server or a device prefix follows; either way the path names its own root.
  return text.size() >= 3 && is_separator(text[0]) && is_separator(text[1]) && !is_separator(text[2]);
}

}  // namespace quorvel::platform
