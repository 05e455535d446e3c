/*
 * Connects this computer to a player's account and later checks that the connection still holds.
 * `sign_in_start` obtains a code and a device secret and opens the connect page; the caller then
 * passes that secret to `sign_in_poll`, which answers "pending" until the service approves and
 * then saves the upload key. `whoami` asks the service whose key is saved and removes it when it
 * is refused. Nothing is stored between start and poll, so the caller has to keep the secret.
 */
#include "service/sign_in.hpp"

#include "collection/hex.hpp"
#include "collection/json.hpp"
#include "collection/utf8.hpp"
#include "game/game_folder.hpp"
#include "game/progress_addon.hpp"
#include "net/app_data.hpp"

namespace quorvel::service {

using net::HttpMethod;
using net::HttpRequest;
using net::Json;

namespace {

constexpr std::string_view kUserCodeCharacters = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::size_t kDeviceNameLimit = 64;
constexpr std::string_view kUnreachable = "Quorvel could not be reached";
constexpr std::string_view kReplyInvalid = "Sign-in reply is invalid";

std::string with_status(std::string_view text, int status) {
  return std::string(text) + " (HTTP " + std::to_string(status) + ")";
}

// Accepts the null pointer of a missing member, so callers can pass a lookup's result straight in.
// The type test must come before `get_ref`, which needs a string.
bool is_string_where(const Json* value, bool (*test)(std::string_view)) {
  return value != nullptr && value->is_string() && test(value->get_ref<const std::string&>());
}

bool is_key_or_secret(std::string_view text) { return collection::is_hex_digits(text, 64); }

bool is_string_equal(const Json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

}  // namespace

// Returns nothing on purpose: the outcome of the write goes to `remember_progress_folder`, and
// callers give the page the same answer whether or not the addon could be written.
void write_signed_out_addon(const net::CommandContext& context) {
  auto game_root = [&context] { return game::resolve_game_root(context.environment, *context.files); };
  game::remember_progress_folder(context, game::write_signed_out_progress(context.clock(), game_root, *context.files));
}

// Takes four characters, a dash and four more: "ABCD-2345" passes, "ABCD-1234" fails on the 1 and
// "abcd-2345" on its lower case.
bool is_device_user_code(std::string_view text) {
  if (text.size() != 9) return false;
  if (text[4] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4) continue;
    if (kUserCodeCharacters.find(text[i]) == std::string_view::npos) return false;
  }
  return true;
}

std::string device_name(const std::optional<std::string>& computer) {
  std::string_view name = "this PC";
  // An absent, empty or invalid UTF-8 name falls back to "this PC", since the text goes into a
  // JSON request and is cut by characters below.
  if (computer && !computer->empty() && collection::is_valid_utf8(*computer)) name = *computer;
  std::string full = "Quorvel Uploader on " + std::string(name);
  // The fixed words take 20 of the 64 characters, which leaves 44 for the computer: a name of 50
  // loses its last six. Cutting by characters never splits a multi-byte one.
  return std::string(collection::first_utf8_characters(full, kDeviceNameLimit));
}

// Replaces the system's error code with one plain message, so file details do not reach the page.
std::expected<void, std::string> sign_in_save_error(const std::expected<void, std::error_code>& written) {
  if (!written) return std::unexpected("The sign-in could not be saved");
  return {};
}

std::expected<std::string, std::string> sign_in_start(const net::CommandContext& context,
                                                      const std::optional<std::string>& computer) {
  auto api = net::resolve_api_base(context.environment);
  if (!api) return std::unexpected(api.error());
  auto site = net::resolve_site_base(context.environment);
  if (!site) return std::unexpected(site.error());
  std::string device = device_name(computer);
  auto client = net::build_http_client(context.http);
  if (!client) return std::unexpected(client.error());

  auto reply = client->send(net::json_request(*api + "/v1/devices/start", Json{{"device_name", device}}));
  if (!reply) return std::unexpected(std::string(kUnreachable));
  // Starting creates something on the service, so only 201 counts; a 200 is reported as a failure
  // too.
  if (int status = reply->status(); status != 201) return std::unexpected(with_status("Sign-in could not start", status));
  auto value = net::read_service_reply(std::move(*reply));
  if (!value) return std::unexpected(value.error());

  const Json* code = collection::find_member(*value, "code");
  const Json* secret = collection::find_member(*value, "device_secret");
  // Both values are checked before use. The code goes into an address as it is, which works
  // because its permitted characters and the dash need no escaping there; the secret must already
  // have the form `sign_in_poll` demands.
  if (!is_string_where(code, is_device_user_code) || !is_string_where(secret, is_key_or_secret)) {
    return std::unexpected(std::string(kReplyInvalid));
  }
  std::string url = *site + "/account/connect/?code=" + code->get<std::string>();
  // The page shows the address as well, so a browser that does not start costs nothing.
  (void)context.open_browser(url);
  // `device` is the shortened name that was sent to the service, so the page shows the same text.
  Json result = {{"code", *code}, {"device", device}, {"device_secret", *secret}, {"url", url}};
  return collection::to_compact(result);
}

std::expected<std::string, std::string> sign_in_poll(const net::CommandContext& context, std::string_view device_secret) {
  // A malformed secret is turned away before an address is resolved or a request sent.
  if (!is_key_or_secret(device_secret)) return std::unexpected("Invalid sign-in");
  auto api = net::resolve_api_base(context.environment);
  if (!api) return std::unexpected(api.error());
  auto client = net::build_http_client(context.http);
  if (!client) return std::unexpected(client.error());

  auto reply = client->send(net::json_request(*api + "/v1/devices/poll", Json{{"device_secret", device_secret}}));
  if (!reply) return std::unexpected(std::string(kUnreachable));
  int status = reply->status();
  // Handled before the body is read, so an expired sign-in gets its own message even when its
  // reply is unreadable. The other statuses need a readable body first.
  if (status == 410) return std::unexpected("This sign-in expired. Click Sign in again.");
  auto value = net::read_service_reply(std::move(*reply));
  if (!value) return std::unexpected(value.error());

  const Json* state = collection::find_member(*value, "status");
  // Waiting is a normal result and saves nothing; the caller polls again with the same secret.
  if (status == 200 && is_string_equal(state, "pending")) return std::string(R"({"status":"pending"})");
  // Needs both 200 and "approved". An unknown state with status 200 ends here as "Sign-in failed
  // (HTTP 200)".
  if (status != 200 || !is_string_equal(state, "approved")) return std::unexpected(with_status("Sign-in failed", status));

  const Json* key = collection::find_member(*value, "upload_key");
  // Checked before the file is touched, so a malformed reply cannot replace a key that still
  // works.
  if (!is_string_where(key, is_key_or_secret)) return std::unexpected(std::string(kReplyInvalid));
  auto path = net::upload_key_path(context);
  if (!path) return std::unexpected(path.error());
  // A new private file renamed over the old one: a failed write leaves the previous key working,
  // and a reader never sees half a key.
  auto saved = sign_in_save_error(
      context.files->replace_whole(*path, key->get_ref<const std::string&>(), platform::FileAccess::kOwnerOnly));
  // Approval is reported only once the key is on disk; otherwise the page would show a sign-in
  // that later commands cannot find.
  if (!saved) return std::unexpected(saved.error());

  // The upload key is left out of the result: the page learns only the name, null when the service
  // gave none, and the state.
  Json result = {{"name", collection::member_or_null(*value, "name")}, {"status", "approved"}};
  return collection::to_compact(result);
}

std::expected<std::string, std::string> whoami(const net::CommandContext& context) {
  auto key = net::read_saved_sign_in(context);
  if (!key) return std::unexpected(key.error());
  // No request is needed here, but the addon is still rewritten, so it does not go on showing
  // totals after the key file has gone.
  if (!*key) {
    write_signed_out_addon(context);
    return std::string("null");
  }
  auto api = net::resolve_api_base(context.environment);
  if (!api) return std::unexpected(api.error());
  auto client = net::build_http_client(context.http);
  if (!client) return std::unexpected(client.error());

  HttpRequest request;
  request.method = HttpMethod::get;
  request.url = *api + "/v1/devices/me";
  request.upload_key = **key;
  auto reply = client->send(std::move(request));
  if (!reply) return std::unexpected(std::string(kUnreachable));
  int status = reply->status();
  if (status == 200) {
    auto value = net::read_service_reply(std::move(*reply));
    if (!value) return std::unexpected(value.error());
    // Gives the bare name as JSON text, with its quotes. A reply without a name gives "null", the
    // same text as signed out.
    return collection::to_compact(collection::member_or_null(*value, "name"));
  }
  if (status == 401) {
    // Only a 401 removes the key. If its path cannot be worked out, the error is returned before
    // the key file or the addon changes.
    auto path = net::upload_key_path(context);
    if (!path) return std::unexpected(path.error());
    // A key that is already gone is as good as removed; the reply stays "signed out" either way.
    (void)context.files->remove(*path);
    write_signed_out_addon(context);
    return std::string("null");
  }
  // Other statuses, such as a 500 during an outage, leave the key and the addon alone, so a
  // passing fault does not sign the player out.
  return std::unexpected(with_status("Sign-in check failed", status));
}

}  // namespace quorvel::service
