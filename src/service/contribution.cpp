/*
 * Fetches the signed-in player's totals with one GET request and hands the reply to the page as
 * compact JSON text, bringing the progress addon into line with the same answer on the way.
 * Without a saved key it answers "null" before an HTTP client is built. Addon work starts only
 * once a reply has arrived, and its outcome never changes the text returned.
 */
#include "service/contribution.hpp"

#include <algorithm>
#include <utility>

#include "collection/ascii.hpp"
#include "collection/hex.hpp"
#include "game/game_folder.hpp"
#include "game/progress_addon.hpp"
#include "net/app_data.hpp"
#include "service/sign_in.hpp"

namespace quorvel::service {

std::string contribution_query_value(const std::optional<std::string>& upload) {
  // A missing digest, one of 63 digits or one with a stray letter such as "g" all become "none",
  // so the query always carries an `upload` value.
  if (!upload || !collection::is_hex_digits(*upload, 64)) return "none";
  return collection::ascii_lower(*upload);
}

std::expected<std::string, std::string> contribution(const net::CommandContext& context,
                                                     std::optional<std::string> upload) {
  auto key = net::read_saved_sign_in(context);
  if (!key) return std::unexpected(std::move(key.error()));
  // The outer result says whether the sign-in could be read, the inner one whether there is a key;
  // "null" is JSON text for the page, not an error.
  if (!*key) return std::string("null");
  auto base = net::resolve_api_base(context.environment);
  if (!base) return std::unexpected(std::move(base.error()));
  auto client = net::build_http_client(context.http);
  if (!client) return std::unexpected(std::move(client.error()));
  net::HttpRequest request;
  request.method = net::HttpMethod::get;
  request.url = *base + std::string(kContributionEndpoint);
  request.query = {{"upload", contribution_query_value(upload)}};
  request.upload_key = **key;
  auto reply = client->send(std::move(request));
  if (!reply) return std::unexpected("Quorvel could not be reached");

  // The progress addon follows the game root the commands see; whatever happens to it, the page
  // still gets its answer.
  const game::GameRootSource game_root = [&context] { return game::resolve_game_root(context.environment, *context.files); };
  const int status = reply->status();
  // A refused key is an answer, not a failure: the addon turns to its signed-out form and the page
  // gets the same "null" as without a sign-in.
  if (status == 401) {
    write_signed_out_addon(context);
    return std::string("null");
  }
  if (status != 200) return std::unexpected("Your totals could not be loaded (HTTP " + std::to_string(status) + ")");
  auto value = net::read_service_reply(std::move(*reply));
  if (!value) return std::unexpected(std::move(value.error()));
  // When no Lua comes from the reply, the addon and the remembered folder are left alone. A failed
  // write still reaches `remember_progress_folder`, as nullopt, and the totals are returned all
  // the same.
  if (auto lua = game::progress_lua(*value, context.clock())) {
    auto folder = game::write_progress_addon(*lua, game_root, *context.files);
    game::remember_progress_folder(context, folder ? std::optional(std::move(*folder)) : std::nullopt);
  }
  return collection::to_compact(*value);
}

}  // namespace quorvel::service
