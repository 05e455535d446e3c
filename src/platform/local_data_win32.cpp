#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/local_data.hpp"
#include "platform/identity.hpp"
#include "platform/path_text.hpp"

namespace quorvel::platform {

std::optional<std::filesystem::path> default_local_data_dir() {
  PWSTR folder = nullptr;
  const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  // The folder text is the system's to free, also when the call failed.
  std::optional<std::filesystem::path> local;
  if (SUCCEEDED(found) && folder != nullptr && *folder != L'\0') local = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);
  if (!local) return std::nullopt;
  return *local / path_from_text(kAppIdentifier);
}

}  // namespace quorvel::platform
