#pragma once
// What a save's new rows would add: the key sets of the rows that count as new go to
// "/v1/my/preview", and the service answers with counts. Only identifiers and zone names leave the
// computer. Where the new rows start comes from the page's mark or, without one, from the service
// (`lastSeq`, the newest row it already holds from the save's collector install).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "collection/json.hpp"
#include "collection/value.hpp"
#include "net/client.hpp"
#include "net/command_context.hpp"

namespace quorvel::service {

inline constexpr std::string_view kPreviewEndpoint = "/v1/my/preview";

// A preview request's answer: the reply's JSON value (status 200), or nullopt when the service says
// the device is not signed in (status 401).
using WhatsNewReply = std::optional<collection::Json>;

// Posts `body` compact to the API base's preview endpoint under the upload key with a client of its
// own. Failures: "Network client could not start", "Quorvel could not be reached",
// "What is new could not be checked (HTTP {})" and the reply reader's messages.
std::expected<WhatsNewReply, std::string> request_whats_new(const net::HttpClientFactory& http,
                                                            std::string_view api_base, std::string_view upload_key,
                                                            const collection::Json& body);

// A save that parsed and validated, with its `install` text (empty when it has none). Its values
// live in `arena` and may view the save text, which must outlive it.
struct PreviewSave {
  collection::Arena arena;
  collection::Value saved;
  std::string install;
};

// Parses and validates the save text; the library's message on failure.
std::expected<PreviewSave, std::string> read_preview_save(std::string_view text);

// The body of the counting request and the `since` the page is told.
struct PreviewCounting {
  collection::Json body;               // the five key lists and `install`
  std::optional<std::uint64_t> since;  // the row the counting started after; nullopt: every row counted
};

// Seals the save at `now` and gathers the keys of its new rows: those after `start` when there is a
// starting row no greater than the save's largest `seq`, otherwise every row. The largest `seq`
// and the keys come from the one seal at `now`, so both see the same rows and reasons. The seal's
// message on failure.
std::expected<PreviewCounting, std::string> count_new_rows(const PreviewSave& save, std::uint64_t now,
                                                           std::optional<std::uint64_t> start);

// The counting reply with `since` set (a null reply becomes an object of `since` alone), compact
// with sorted keys; "The reply is invalid" for a reply that cannot take a member.
std::expected<std::string, std::string> preview_reply_text(collection::Json reply, std::optional<std::uint64_t> since);

// The command: "null" when no one is signed in or the service refuses the key on either request,
// else the service's counts with `since`, compact. A negative `since_seq` means no mark.
std::expected<std::string, std::string> preview(const net::CommandContext& context,
                                                std::string text, std::optional<std::int64_t> since_seq);

}  // namespace quorvel::service
