#pragma once
// Feedback: a short message from the player to the people who run the service, sent with the
// program's version, the system it runs on, the game build and the last upload's digest.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "collection/json.hpp"
#include "net/command_context.hpp"

namespace quorvel::service {

// The system named in the feedback context.
#ifdef _WIN32
inline constexpr std::string_view kFeedbackSystem = "windows";
#else
inline constexpr std::string_view kFeedbackSystem = "linux";
#endif

inline constexpr std::size_t kFeedbackCharacterLimit = 1000;

// The request body: {context: {client, game_build, os, upload}, message}. `upload` is kept only as
// 64 hex digits and `game_build` only as 1 to 16 digits and dots; anything else is sent as null.
collection::Json feedback_request(std::string_view trimmed_message, const std::optional<std::string>& upload,
                                  const std::optional<std::string>& game_build);

// "Thank you, sent." or the message to show.
std::expected<std::string, std::string> send_feedback(const net::CommandContext& context,
                                                      std::string_view message, const std::optional<std::string>& upload,
                                                      const std::optional<std::string>& game_build);

}  // namespace quorvel::service
