/*
 * Holds small helpers around Win32 conventions: handles, error numbers, environment variables and
 * command lines. Error numbers are folded into portable conditions in one place, and the retry
 * loop uses that same mapping for the failure it finally reports. Quoting works on one argument at
 * a time, and the full command line is built from such pieces.
 */
#include <windows.h>

#include <algorithm>

#include "platform/win32_support.hpp"

namespace quorvel::platform::win32 {

SystemHandle owned(HANDLE handle) {
  // Null is folded into -1, which is also the value of INVALID_HANDLE_VALUE, so there is a single
  // mark for no handle.
  return SystemHandle(handle == INVALID_HANDLE_VALUE || handle == nullptr ? -1 : reinterpret_cast<std::intptr_t>(handle));
}

HANDLE raw(const SystemHandle& handle) { return reinterpret_cast<HANDLE>(handle.get()); }

std::error_code error_from(unsigned long windows_error) {
  switch (windows_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      // A file held by someone else and a real refusal look alike from here on, so code that must
      // tell them apart has to look at the Windows number first.
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_CANT_RESOLVE_FILENAME:
      return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    case ERROR_DIR_NOT_EMPTY:
      return std::make_error_code(std::errc::directory_not_empty);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_FILENAME_EXCED_RANGE:
      return std::make_error_code(std::errc::filename_too_long);
    case ERROR_NOT_SAME_DEVICE:
      return std::make_error_code(std::errc::cross_device_link);
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return std::make_error_code(std::errc::invalid_argument);
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return std::make_error_code(std::errc::not_supported);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::make_error_code(std::errc::not_enough_memory);
    default:
      // Other numbers keep their value in the system's category. 0 ends up here too and gives a
      // code that tests as no error.
      return {static_cast<int>(windows_error), std::system_category()};
  }
}

std::error_code last_error() { return error_from(::GetLastError()); }

std::error_code retry_while_held(const std::function<unsigned long()>& attempt, std::chrono::milliseconds bound) {
  // A hold is short, so the pauses grow but stay short: a reader that keeps coming back leaves
  // only brief gaps between its opens.
  constexpr std::chrono::milliseconds kLongestPause{10};
  const auto give_up = std::chrono::steady_clock::now() + bound;
  std::chrono::milliseconds pause{1};
  for (;;) {
    const unsigned long error = attempt();
    if (error == ERROR_SUCCESS) return {};
    // A real lack of permission also reports access denied, so it is retried as well and reaches
    // the caller only after the whole bound. A lock violation is not retried.
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    // Counts the coming pause too, so no sleep is begun that would run past the bound. With a
    // bound of 0 there is exactly one attempt.
    if (!held || std::chrono::steady_clock::now() + pause > give_up) return error_from(error);
    ::Sleep(static_cast<DWORD>(pause.count()));
    // The pauses run 1, 2, 4, 8 and then 10 ms each time.
    pause = std::min(pause * 2, kLongestPause);
  }
}

std::optional<std::wstring> variable(const wchar_t* name) {
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    // The last error is cleared beforehand because a successful read of an empty value may leave
    // an old one standing, which could pass for an unset variable.
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // An empty value and an unset variable both give 0; only the error tells them apart.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    // On success the length leaves out the terminating zero, so it is below the buffer's size. A
    // value of 100 units first gives 101, the buffer grows to 101, and the second call gives 100.
    // The loop also covers a value that grows between two calls.
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // the size it needs, its terminating zero included
  }
}

std::wstring quote_argument(std::wstring_view argument) {
  // An empty argument must be quoted, or it would vanish between the spaces. Backslashes alone
  // need no quotes.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  // Backslashes are counted and held back, since how many to write depends on the character that
  // follows them.
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each one is doubled, and the quote escaped.
    if (c == L'"') {
      // One backslash before a quote becomes three: two stand for the backslash itself and the
      // third escapes the quote.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows: backslashes before it are doubled so that it stays a quote.
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& arguments) {
  // For the program C:\my app\x.exe with the arguments a and an empty one, the line is "C:\my
  // app\x.exe" a "".
  std::wstring line = quote_argument(program);
  for (const std::wstring& argument : arguments) {
    line += L' ';
    line += quote_argument(argument);
  }
  return line;
}

}  // namespace quorvel::platform::win32
