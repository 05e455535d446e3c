// A stand-in for a downloaded Windows installer: writes its own path and each argument it was
// given, one per line, to the file named by QUORVEL_INSTALLER_RECORD, then ends.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/wide_text.hpp"

int main() {
  const char* path = std::getenv("QUORVEL_INSTALLER_RECORD");
  if (path == nullptr) return 2;
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return 2;
  std::string text;
  for (int i = 0; i < count; ++i) text += quorvel::platform::lossy_narrow(arguments[i]) + "\n";
  LocalFree(arguments);
  // Written whole under another name and then renamed, so that a reader never sees half of it.
  const std::string partial = std::string(path) + ".partial";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return 2;
  std::fputs(text.c_str(), file);
  std::fclose(file);
  return std::rename(partial.c_str(), path) == 0 ? 0 : 2;
}
