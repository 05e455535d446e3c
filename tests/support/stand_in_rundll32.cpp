// A stand-in for Windows' rundll32, for the tests of the browser opener. Put in the folder that a
// test names as the system folder, it writes the path it was started from and then the arguments it
// was given, as the system splits its command line, one per line in UTF-8, to rundll32-arguments.txt
// in the current folder, and once that file is written and closed, creates an empty
// rundll32-arguments.txt.done beside it: a test waits for the marker, not the file. A rename into
// place is not enough under Wine, whose move keeps the file open with delete access for a moment
// after the rename, so that a reader that does not share delete access (the C library's) cannot open
// the new file yet.
// When QUORVEL_OPENED_LOG names a file, it also adds a line to it with the arguments after the first
// (the address opened), as the desktop's stand-in opener does, so that a test sees every opening.

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "support/stand_in_program.hpp"

using quorvel::test::utf8;

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return 1;
  std::string text = quorvel::test::own_program_path() + "\n";
  std::string opened;
  for (int i = 1; i < count; ++i) {
    text += utf8(arguments[i]) + "\n";
    if (i > 1) opened += (i > 2 ? " " : "") + utf8(arguments[i]);
  }
  ::LocalFree(arguments);
  const HANDLE file = ::CreateFileW(L"rundll32-arguments.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL wrote = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
  if (!wrote) return 1;
  const HANDLE done = ::CreateFileW(L"rundll32-arguments.txt.done", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (done == INVALID_HANDLE_VALUE) return 1;
  ::CloseHandle(done);
  const DWORD log_size = ::GetEnvironmentVariableW(L"QUORVEL_OPENED_LOG", nullptr, 0);
  if (log_size > 0) {
    std::wstring log(log_size, L'\0');
    log.resize(::GetEnvironmentVariableW(L"QUORVEL_OPENED_LOG", log.data(), log_size));
    const HANDLE record = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (record == INVALID_HANDLE_VALUE) return 1;
    opened += "\n";
    const BOOL added = ::WriteFile(record, opened.data(), static_cast<DWORD>(opened.size()), &written, nullptr);
    ::CloseHandle(record);
    if (!added) return 1;
  }
  return 0;
}
