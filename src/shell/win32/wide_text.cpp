/*
 * Converts text between UTF-8 and UTF-16 by calling each Win32 conversion twice, first without a
 * buffer to learn the size, then to fill a string of that size; the two narrowing functions share
 * one helper and differ in its flags.
 */
#include "shell/win32/wide_text.hpp"

#include <windows.h>

namespace quorvel::shell::win32 {

namespace {

std::optional<std::string> to_utf8(std::wstring_view wide, DWORD flags) {
  // The API fails on a zero length, so without this narrow_exact would give nullopt for empty
  // text.
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  // An explicit length means no terminating null is counted: L"é" gives size 2.
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, text.data(), size, nullptr, nullptr);
  return text;
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), size);
  return wide;
}

std::optional<std::string> narrow_exact(std::wstring_view wide) { return to_utf8(wide, WC_ERR_INVALID_CHARS); }

std::string narrow(std::wstring_view wide) { return to_utf8(wide, 0).value_or(std::string()); }

std::string system_error(std::string_view what) {
  return std::string(what) + " (system error " + std::to_string(GetLastError()) + ")";
}

}  // namespace quorvel::shell::win32
