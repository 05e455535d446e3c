#pragma once
// UTF-8 and the system's UTF-16 text, for the Win32 calls of the shell.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::shell::win32 {

std::wstring widen(std::string_view utf8);
// nullopt when the text holds a lone surrogate, which UTF-8 cannot carry.
std::optional<std::string> narrow_exact(std::wstring_view wide);
// Each lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view wide);

// `what`, then the calling thread's last system error in brackets.
std::string system_error(std::string_view what);

}  // namespace quorvel::shell::win32
