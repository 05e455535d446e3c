#pragma once
// The signed-in player's contribution totals and rank, fetched for the page; every fetch also
// brings the progress addon in the game folder up to the same rank, or to its signed-out form when
// the service no longer knows the device.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "net/command_context.hpp"

namespace quorvel::service {

inline constexpr std::string_view kContributionEndpoint = "/v1/my/contribution";

// The `upload` query value: the digest in lower case when it is exactly 64 hexadecimal digits,
// otherwise "none".
std::string contribution_query_value(const std::optional<std::string>& upload);

// The command: "null" without a saved sign-in or when the service refuses the key (the key file
// stays), else the service's reply compact with sorted keys. Failures: the sign-in and address
// messages, "Network client could not start", "Quorvel could not be reached",
// "Your totals could not be loaded (HTTP {})" and the reply reader's messages.
std::expected<std::string, std::string> contribution(const net::CommandContext& context,
                                                     std::optional<std::string> upload);

}  // namespace quorvel::service
