#pragma once
// What the Windows bodies of the platform share: the system's handles held as SystemHandle, the
// system's error numbers as the portable conditions the rest of the program compares with, steps
// tried again while another handle holds their file, the environment's wide variables, and the
// rule by which a program's command line is split into arguments. Only *_win32.cpp files use it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/system_handle.hpp"

namespace quorvel::platform::win32 {

// A handle that a system call gave as the SystemHandle that closes it: none for INVALID_HANDLE_VALUE
// and for null, the two ways calls answer that they gave none. `raw` gives the system's handle back.
// (A HANDLE is a void pointer; this header leaves out <windows.h>.)
SystemHandle owned(void* handle);
void* raw(const SystemHandle& handle);

// A Windows error number (GetLastError) as an error code; the numbers that the file module and its
// callers tell apart (missing, exists, a link loop, a full disk, ...) compare equal to their
// std::errc condition.
std::error_code error_from(unsigned long windows_error);
std::error_code last_error();

// Runs `attempt`, which gives 0 when it succeeds and else the Windows error number, again for as
// long as it fails because another handle has the file open (access denied, a sharing violation),
// until `bound` has passed; gives the last failure then, and any other failure at once.
std::error_code retry_while_held(const std::function<unsigned long()>& attempt,
                                 std::chrono::milliseconds bound = std::chrono::seconds(2));

// The variable's UTF-16 value as this process has it; nullopt when it is unset.
std::optional<std::wstring> variable(const wchar_t* name);

// One argument written so that the system's command-line splitting gives it back unchanged: as it
// is when it needs no quotes, else in double quotes with its quotes and the backslashes before
// them escaped.
std::wstring quote_argument(std::wstring_view argument);

// The program's name followed by the arguments, each quoted as needed, separated by spaces.
std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& arguments);

}  // namespace quorvel::platform::win32
