#include <windows.h>

#include <string>

#include "platform/system_folder.hpp"

namespace quorvel::platform {

std::filesystem::path system_folder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) return {};
    if (length < folder.size()) {
      folder.resize(length);
      return std::filesystem::path(folder);
    }
    folder.resize(length);  // the size it needs, its terminating zero included
  }
}

}  // namespace quorvel::platform
