#pragma once
// The service client: where the service is, how a request is made and how a reply is read.
//
// One call = one client, one request, one reply:
//
//   auto client = build_http_client(context.http);            // or its message
//   auto reply = client->send({.method = HttpMethod::get, .url = *base + "/v1/devices/me",
//                              .upload_key = key});            // or NoReply
//   if (reply->status() == 200) auto value = read_service_reply(std::move(*reply));
//
// `send` returns as soon as the reply headers are in; the body is read afterwards, chunk by chunk,
// only by callers that want it. Nothing is shared between clients.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collection/json.hpp"
#include "platform/environment.hpp"

namespace quorvel::net {

using collection::Json;

// Bound of every reply body and receipt that is read as JSON.
inline constexpr std::size_t kReplyLimit = 8192;

// The value of the environment variable when it is set, valid UTF-8 and not empty (unchanged, not
// trimmed); otherwise a copy of `fallback`.
std::string env_or_default(const platform::Environment& environment, std::string_view name,
                           std::string_view fallback);

// The base address from the variable or its default, without trailing slashes; or
// "{name} must be an https URL". Plain http is taken only for 127.0.0.1 or localhost with a port.
std::expected<std::string, std::string> resolve_service_url(const platform::Environment& environment,
                                                            std::string_view name, std::string_view fallback);

// "http://127.0.0.1:PORT" or "http://localhost:PORT", optionally followed by a path: the one form of
// plain http that is taken for a service address.
bool is_loopback_http_url(std::string_view url);

// resolve_service_url with QUORVEL_API_URL / QUORVEL_SITE_URL and the built-in addresses.
std::expected<std::string, std::string> resolve_api_base(const platform::Environment& environment);
std::expected<std::string, std::string> resolve_site_base(const platform::Environment& environment);

// The time limits of one request.
struct TimeLimits {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds stall;  // longest time without a byte moving either way
  std::chrono::milliseconds total;  // from the start of connecting until the body is read
};

enum class HttpMethod { get, post };

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;  // base address + endpoint path
  // Appended as "?key=value&..." with both sides URL-encoded.
  std::vector<std::pair<std::string, std::string>> query;
  // Sent as "Authorization: Bearer {upload_key}" when not empty.
  std::string upload_key;
  std::string content_type;  // sent as "content-type" when not empty
  std::string body;          // the POST body, owned by the request until it is sent
  // In place of time_limits_for(body.size()) when set, e.g. for a large download that may take
  // long but must not stall.
  std::optional<TimeLimits> limits;
};

// A JSON request body: compact, keys sorted, "application/json".
HttpRequest json_request(std::string url, const Json& body);

// The request could not be sent or its reply headers did not arrive in time. `detail` is for
// diagnostics only: every caller shows its own message instead.
struct NoReply {
  std::string detail;
};

// The body stopped before its end (connection broken, time limit reached).
struct BodyBroken {
  std::string detail;
};

struct Transfer;

class HttpReply {
 public:
  explicit HttpReply(std::unique_ptr<Transfer> transfer);
  HttpReply(HttpReply&&) noexcept;
  HttpReply& operator=(HttpReply&&) noexcept;
  ~HttpReply();

  int status() const;

  // Waits for the next piece of the body: its bytes, nullopt at the end of the body, or BodyBroken.
  // Dropping the reply abandons whatever of the body has not been read.
  std::expected<std::optional<std::string>, BodyBroken> next_chunk();

 private:
  std::unique_ptr<Transfer> transfer_;
};

class HttpClient;


inline constexpr std::chrono::milliseconds kBaseTimeLimit{35'000};

// How the clients of the commands are built. The program uses the defaults; tests shorten the
// limits, or make every build fail the way it does when the network library cannot start.
struct HttpClientFactory {
  // Connecting, a stall and the whole request each get this long.
  std::chrono::milliseconds base_time_limit = kBaseTimeLimit;
  bool network_starts = true;
};

// A fresh client: user agent "QuorvelUploader/{version}" (platform::kVersion), no redirects followed, certificates and
// host names checked against the system's CA store, http and https only. Or "Network client could
// not start".
std::expected<HttpClient, std::string> build_http_client(const HttpClientFactory& factory);

class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends the request and waits for the reply headers. Redirects are handed back like any status.
  std::expected<HttpReply, NoReply> send(HttpRequest request);

 private:
  HttpClient();
  struct Handle;
  std::unique_ptr<Handle> handle_;
  friend std::expected<HttpClient, std::string> build_http_client(const HttpClientFactory& factory);
};

// `base` (35 seconds) each; a body over 1 MiB adds the time it takes at 1 Mbit/s to the total so
// that large uploads on slow links are not cut off.
TimeLimits time_limits_for(std::size_t body_size, std::chrono::milliseconds base = kBaseTimeLimit);

enum class BodyFailure { too_large, interrupted };

// Reads the whole body; a chunk that would take it past `limit` bytes ends the read before it is
// appended (the rest of the body is not read).
std::expected<std::string, BodyFailure> read_body(HttpReply& reply, std::size_t limit = kReplyLimit);

// The body as JSON (read_json), or "The reply exceeds 8 KiB", "The reply was interrupted", "The reply is invalid".
std::expected<Json, std::string> read_service_reply(HttpReply reply);

// The message of a 429 answer to an upload: the busy message when the reply's `error` string
// contains "busy", else `daily_limit`.
std::string rate_limit_message(const std::optional<Json>& reply, std::string_view daily_limit);

}  // namespace quorvel::net
