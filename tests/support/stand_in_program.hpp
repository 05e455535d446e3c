#pragma once
// What the stand-ins for the system's programs share: UTF-8 text of a wide string, and the path a
// stand-in was started from, which it records so that a test sees which copy of it ran.

#include <windows.h>

#include <string>

namespace quorvel::test {

inline std::string utf8(const wchar_t* wide) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.pop_back();
  return text;
}

// This program's own file, in UTF-8.
inline std::string own_program_path() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return utf8(path.c_str());
}

}  // namespace quorvel::test
