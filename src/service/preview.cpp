/*
 * Tells the page what a save's new rows would add by sending the service their keys and passing
 * its counts back. `preview` first settles a starting row, from the page's mark or from a first
 * request that carries only the save's `install`, then seals the save, gathers the keys after that
 * row and sends them in a counting request. Both requests go through `request_whats_new`, where a
 * refused key is an empty reply and not an error, so either one can end the command with "null".
 */
#include "service/preview.hpp"

#include <algorithm>
#include <utility>

#include "collection/json.hpp"
#include "collection/keys.hpp"
#include "collection/saved_table.hpp"
#include "collection/seal.hpp"
#include "net/app_data.hpp"

namespace quorvel::service {

using collection::Json;

namespace {

// The largest `seq` among the sealed rows that is an unsigned integer; 0 when none is.
std::uint64_t largest_seq(const collection::SealedRows& sealed) {
  // Starting from 0 means a save without a numbered row accepts only a start of 0 in
  // `count_new_rows`; any larger mark is then beyond the newest row.
  std::uint64_t largest = 0;
  for (const collection::RowKeys& keys : sealed.keys) {
    if (keys.seq) largest = std::max(largest, *keys.seq);
  }
  return largest;
}

// The first request's `lastSeq`, when it is an unsigned integer (a float such as 3.0, a negative
// number, a string or null is no starting row).
std::optional<std::uint64_t> last_seq_of(const Json& reply) {
  const Json* last = collection::find_member(reply, "lastSeq");
  // The unsigned test has to come before the conversion below: without it a negative `lastSeq`
  // such as -1 would turn into a huge row number instead of meaning no starting row.
  if (last == nullptr || !last->is_number_unsigned()) return std::nullopt;
  return last->get<std::uint64_t>();
}

}  // namespace

std::expected<WhatsNewReply, std::string> request_whats_new(const net::HttpClientFactory& http,
                                                            std::string_view api_base, std::string_view upload_key,
                                                            const Json& body) {
  // Each call builds its own client, so the two requests of one preview share no client.
  auto client = net::build_http_client(http);
  if (!client) return std::unexpected(std::move(client.error()));
  net::HttpRequest request = net::json_request(std::string(api_base).append(kPreviewEndpoint), body);
  request.upload_key = std::string(upload_key);
  auto reply = client->send(std::move(request));
  if (!reply) return std::unexpected("Quorvel could not be reached");
  const int status = reply->status();
  // The empty optional keeps a refused key apart from a failure, so the caller can answer "null"
  // instead of showing a message. Test it before reading the value.
  if (status == 401) return WhatsNewReply();
  if (status != 200) return std::unexpected("What is new could not be checked (HTTP " + std::to_string(status) + ")");
  auto value = net::read_service_reply(std::move(*reply));
  if (!value) return std::unexpected(std::move(value.error()));
  return WhatsNewReply(std::move(*value));
}

std::expected<PreviewSave, std::string> read_preview_save(std::string_view text) {
  collection::Arena arena;
  auto saved = collection::parse_saved_table(text, arena);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (auto valid = collection::validate_saved_table(*saved); !valid) return std::unexpected(std::move(valid.error()));
  const collection::Value* install = saved->find("install");
  // Copied into a string of its own, so `install` depends on neither the arena nor the save text.
  // A missing or non-string `install` becomes empty, which `preview` takes as no install to ask
  // about.
  std::string install_text = install != nullptr && install->is_string() ? std::string(install->text()) : std::string();
  // The arena moves along with the value because the parsed table lives in it; returning the value
  // alone would leave it pointing at freed memory.
  return PreviewSave{std::move(arena), *saved, std::move(install_text)};
}

std::expected<PreviewCounting, std::string> count_new_rows(const PreviewSave& save, std::uint64_t now,
                                                           std::optional<std::uint64_t> start) {
  // The one seal feeds both the largest `seq` and the key lists. Sealing again at another time
  // could give the two different rows.
  auto sealed = collection::seal_v4_rows(save.saved, now);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // A mark beyond the save's newest row (the service or the page knows rows this save no longer
  // holds) cannot say which rows are new: every row counts then.
  const bool after_start = start && *start <= largest_seq(*sealed);
  // With a newest row of 120, a start of 100 gives `since` 100, and a start of 120 is still
  // accepted. A start of 150 gives 0 with `after_start` false, so every row counts and the
  // result's `since` is nullopt, not 0.
  const std::uint64_t since = after_start ? *start : 0;
  Json body = collection::keys_to_json(collection::collect_keys(*sealed, after_start, since));
  body["install"] = save.install;
  return PreviewCounting{std::move(body), after_start ? std::optional<std::uint64_t>(since) : std::nullopt};
}

std::expected<std::string, std::string> preview_reply_text(Json reply, std::optional<std::uint64_t> since) {
  // The `since` member below needs an object to go into. Null is treated as an object without
  // members; an array, number or string is refused.
  if (reply.is_null()) reply = Json::object();
  if (!reply.is_object()) return std::unexpected("The reply is invalid");
  // Null tells the page that every row was counted, which differs from a starting row of 0. The
  // assignment also replaces a `since` the service may have sent.
  reply["since"] = since ? Json(*since) : Json(nullptr);
  return collection::to_compact(reply);
}

std::expected<std::string, std::string> preview(const net::CommandContext& context,
                                                std::string text, std::optional<std::int64_t> since_seq) {
  auto key = net::read_saved_sign_in(context);
  if (!key) return std::unexpected(std::move(key.error()));
  // Decided before the save is parsed, so without a sign-in even a broken save gives "null" and
  // not a parser message.
  if (!*key) return std::string("null");
  auto base = net::resolve_api_base(context.environment);
  if (!base) return std::unexpected(std::move(base.error()));
  // `save` may hold views into `text`. The parameter is this function's own string and must stay
  // unchanged until the keys are gathered.
  auto save = read_preview_save(text);
  if (!save) return std::unexpected(std::move(save.error()));
  // One reading of the clock for both seals, so that they see the same rows and reasons.
  const std::uint64_t now = net::unix_seconds(context.clock());

  std::optional<std::uint64_t> start;
  // Zero is a real mark, and only a negative number falls through to the service. The sign test
  // also keeps the cast from turning -1 into a huge row number.
  if (since_seq && *since_seq >= 0) {
    start = static_cast<std::uint64_t>(*since_seq);
  } else if (!save->install.empty()) {
    auto first = request_whats_new(context.http, *base, **key, Json{{"install", save->install}});
    if (!first) return std::unexpected(std::move(first.error()));
    if (!*first) return std::string("null");
    // A reply without a usable `lastSeq` leaves `start` empty, as does a save with neither mark
    // nor `install`; every row counts then.
    start = last_seq_of(**first);
  }

  auto counting = count_new_rows(*save, now, start);
  if (!counting) return std::unexpected(std::move(counting.error()));
  auto counts = request_whats_new(context.http, *base, **key, counting->body);
  if (!counts) return std::unexpected(std::move(counts.error()));
  // The key can be refused between the two requests, so the second reply needs the same test as
  // the first.
  if (!*counts) return std::string("null");
  return preview_reply_text(std::move(**counts), counting->since);
}

}  // namespace quorvel::service
