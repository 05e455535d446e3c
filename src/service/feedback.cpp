/*
 * Checks a player's message, wraps it with a little context about the program and the last upload,
 * and posts it under the saved upload key. The sign-in and the message are checked before the
 * address is resolved or a client built, so a refused message causes no network traffic. Success
 * and failure both come back as text to show to the player.
 */
#include "service/feedback.hpp"

#include "collection/hex.hpp"
#include "collection/json.hpp"
#include "collection/utf8.hpp"
#include "net/app_data.hpp"
#include "net/client.hpp"
#include "platform/identity.hpp"
#include "service/sign_in.hpp"

namespace quorvel::service {

using net::Json;

namespace {

constexpr std::size_t kGameBuildLimit = 16;

// Looks at length and characters only: "11.0.5" passes, while "11.0.5a", an empty text or 17
// digits do not.
bool is_game_build(std::string_view text) {
  if (text.empty() || text.size() > kGameBuildLimit) return false;
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return true;
}

}  // namespace

Json feedback_request(std::string_view trimmed_message, const std::optional<std::string>& upload,
                      const std::optional<std::string>& game_build) {
  // Both arms of each choice are Json, and a default-constructed Json is null. A rejected value
  // therefore keeps its member: the build "11.0.5a" is sent as `"game_build": null`, not left out.
  Json context = {
      {"client", platform::kVersion},
      {"game_build", game_build && is_game_build(*game_build) ? Json(*game_build) : Json()},
      {"os", kFeedbackSystem},
      {"upload", upload && collection::is_hex_digits(*upload, 64) ? Json(*upload) : Json()},
  };
  return {{"context", std::move(context)}, {"message", trimmed_message}};
}

std::expected<std::string, std::string> send_feedback(const net::CommandContext& context,
                                                      std::string_view message, const std::optional<std::string>& upload,
                                                      const std::optional<std::string>& game_build) {
  auto key = net::read_saved_sign_in(context);
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::unexpected("Sign in before sending feedback");
  // Trimming comes before both checks, so a message of nothing but spaces counts as empty and
  // surrounding blanks do not use up the limit. The view points into `message`; nothing is copied
  // until the body is built.
  std::string_view trimmed = net::trim_unicode_whitespace(message);
  if (trimmed.empty()) return std::unexpected("Write a message first.");
  // Characters are counted, not bytes: 1,000 two-byte letters make 2,000 bytes and still pass,
  // 1,001 do not.
  if (collection::utf8_character_count(trimmed) > kFeedbackCharacterLimit) {
    return std::unexpected("Messages are limited to 1,000 characters.");
  }
  Json body = feedback_request(trimmed, upload, game_build);
  auto api = net::resolve_api_base(context.environment);
  if (!api) return std::unexpected(api.error());
  auto client = net::build_http_client(context.http);
  if (!client) return std::unexpected(client.error());

  net::HttpRequest request = net::json_request(*api + "/v1/feedback/client", body);
  request.upload_key = **key;
  auto reply = client->send(std::move(request));
  if (!reply) return std::unexpected("Quorvel could not be reached; the message was not sent.");
  // Taken before the reply is moved into the reader below, since `reply` must not be used after
  // that.
  int status = reply->status();
  // Read whatever the status: a reply that cannot be read counts as none.
  auto value = net::read_service_reply(std::move(*reply));
  // Only 201 means the message was accepted; even a 200 goes on to the failure texts.
  if (status == 201) return std::string("Thank you, sent.");
  if (status == 401) return std::unexpected(std::string(kRefusedKeyMessage));
  // The service's own `error` text is preferred because it can say more than a number; without a
  // readable reply or a string there, the status alone is shown.
  if (value) {
    const Json* error = collection::find_member(*value, "error");
    if (error != nullptr && error->is_string()) return std::unexpected(error->get<std::string>());
  }
  return std::unexpected("Sending failed (HTTP " + std::to_string(status) + ").");
}

}  // namespace quorvel::service
