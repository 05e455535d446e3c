#pragma once
// Who the program is: the names the shell, the service client and the app data folder share.

#include <string_view>

namespace quorvel::platform {

inline constexpr std::string_view kProductName = "Quorvel Uploader";
inline constexpr std::string_view kVersion = "0.16.0";
// Reverse-domain application identifier; the app data folder and the single-instance guard are
// named after it.
inline constexpr std::string_view kAppIdentifier = "net.quorvel.uploader";

}  // namespace quorvel::platform
