/*
 * Resolves service addresses from the environment and runs single HTTP requests over libcurl,
 * handing each reply to the caller in pieces. `send` fills a Transfer, drives it until the final
 * header block is in and moves it into an HttpReply; `next_chunk` drives the same Transfer on
 * until a body chunk is stored. The curl callbacks and the loop talk through the Transfer's flags,
 * without a lock, because curl runs the callbacks inside calls made by the reading thread.
 * `read_body` and `read_service_reply` sit on top, bounding the size and parsing JSON.
 */
#include "net/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "collection/utf8.hpp"
#include "platform/identity.hpp"
#include "net/json_text.hpp"
#include "net/settings.hpp"

namespace quorvel::net {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kLargeBody = 1024 * 1024;
// The slowest link a large upload is given time for: 1 Mbit/s, i.e. 125 bytes per millisecond.
constexpr std::size_t kSlowLinkBytesPerMs = 125;
// How often the transfer loop wakes to check the stall limit.
constexpr milliseconds kPollStep{50};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "http://127.0.0.1:PORT" or "http://localhost:PORT", optionally followed by a path: the host is
// exactly a loopback host, nothing else (no user part, no other host) can hide behind the colon.
bool is_loopback_http(std::string_view url) {
  for (std::string_view prefix : {std::string_view("http://127.0.0.1:"), std::string_view("http://localhost:")}) {
    if (!starts_with(url, prefix)) continue;
    std::string_view rest = url.substr(prefix.size());
    std::size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[digits])) ++digits;
    if (digits == 0 || digits > 5) return false;
    if (std::stoul(std::string(rest.substr(0, digits))) > 65535) return false;
    return digits == rest.size() || rest[digits] == '/';
  }
  return false;
}

// The static runs curl's global set-up once, even with several threads arriving together. A
// failure is remembered too, so later calls do not try again.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Addresses

std::string env_or_default(const platform::Environment& environment, std::string_view name,
                           std::string_view fallback) {
  auto value = environment.get(name);
  if (value && !value->empty() && collection::is_valid_utf8(*value)) return std::move(*value);
  return std::string(fallback);
}

std::expected<std::string, std::string> resolve_service_url(const platform::Environment& environment,
                                                            std::string_view name, std::string_view fallback) {
  std::string url = env_or_default(environment, name, fallback);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (is_loopback_http(url) || starts_with(url, "https://")) return url;
  return std::unexpected(std::string(name) + " must be an https URL");
}

bool is_loopback_http_url(std::string_view url) { return is_loopback_http(url); }

std::expected<std::string, std::string> resolve_api_base(const platform::Environment& environment) {
  return resolve_service_url(environment, "QUORVEL_API_URL", kDefaultApiUrl);
}

std::expected<std::string, std::string> resolve_site_base(const platform::Environment& environment) {
  return resolve_service_url(environment, "QUORVEL_SITE_URL", kDefaultSiteUrl);
}

HttpRequest json_request(std::string url, const Json& body) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = std::move(url);
  request.content_type = "application/json";
  request.body = collection::to_compact(body);
  return request;
}

// With the 35,000 ms base, a body of 10,000,000 bytes adds 10,000,000 / 125 = 80,000 ms, for a
// total of 115,000 ms. Exactly 1 MiB adds nothing. Above that the whole body counts, not just the
// excess, so one byte more adds 8,388 ms at once.
TimeLimits time_limits_for(std::size_t body_size, milliseconds base) {
  milliseconds total = base;
  if (body_size > kLargeBody) total += milliseconds(static_cast<long long>(body_size / kSlowLinkBytesPerMs));
  return {base, base, total};
}

// ---------------------------------------------------------------------------------------------
// One transfer: a curl easy handle driven by its own multi handle, so that the caller can stop
// after the headers and then pull the body one chunk at a time.

struct Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  // Kept here for the whole transfer because curl reads the POST body from this string and makes
  // no copy of it.
  HttpRequest request;
  std::string url;
  TimeLimits limits{};

  bool headers_done = false;
  // Set by `finish` for success and failure alike. A last chunk may still be waiting when this is
  // true.
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::string failure;

  // The chunk handed to the reader next; while it is taken, curl keeps further data paused.
  std::string chunk;
  bool has_chunk = false;
  // Set when `on_body` has turned data away; `next_chunk` must then resume the transfer, or no
  // more of the body arrives.
  bool paused = false;

  Clock::time_point started{};
  Clock::time_point last_progress{};
  // Starts at -1 so that the first look, with 0 bytes moved, already differs and sets
  // last_progress.
  curl_off_t last_moved = -1;

  Transfer() = default;
  // curl holds this object's address as callback data, so it must stay where it was created.
  // Moving the unique_ptr that owns it leaves the address as it is.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The order matters: the easy handle leaves the multi handle before either is cleaned up, and
  // the header list goes last because curl uses it without copying. The null checks cover a `send`
  // that gave up halfway.
  ~Transfer() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (headers != nullptr) curl_slist_free_all(headers);
  }

  // curl calls this once for each complete header line; the blank line marks the end of a header
  // block.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
      // Interim answers (100 Continue) come with headers of their own.
      if (status >= 200) transfer->headers_done = true;
    }
    return length;
  }

  // Holds one chunk at most. With the slot taken, the pause answer makes curl keep these bytes and
  // deliver them again after the transfer is resumed, so a slow reader does not pile up the body
  // in memory.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::size_t length = size * count;
    if (length == 0) return 0;
    if (transfer->has_chunk) {
      transfer->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    transfer->chunk.assign(data, length);
    transfer->has_chunk = true;
    return length;
  }

  // The first failure text is kept; a successful end leaves it empty.
  void finish(CURLcode code, std::string why) {
    finished = true;
    result = code;
    if (code != CURLE_OK && failure.empty()) failure = std::move(why);
  }

  // Runs the transfer until `done()` holds or the transfer ends, enforcing the stall limit.
  template <typename Done>
  void drive(Done done) {
    while (!done() && !finished) {
      int running = 0;
      // Does not wait for the network. `on_header` and `on_body` run inside this call, so `done()`
      // can change its answer here.
      CURLMcode code = curl_multi_perform(multi, &running);
      if (code != CURLM_OK) {
        finish(CURLE_FAILED_INIT, curl_multi_strerror(code));
        return;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) finish(message->data.result, curl_easy_strerror(message->data.result));
      }
      // Tested before the time limits, so that a result which arrived in this round is not turned
      // into a timeout.
      if (done() || finished) return;

      auto now = Clock::now();
      curl_off_t up = 0;
      curl_off_t down = 0;
      curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
      curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
      // Bytes in both directions count as progress, so a long upload without any reply yet is not
      // a stall.
      if (up + down != last_moved) {
        last_moved = up + down;
        last_progress = now;
      } else if (now - last_progress >= limits.stall) {
        finish(CURLE_OPERATION_TIMEDOUT, "no data moved within the time limit");
        return;
      }
      // `started` is not reset between chunks, so the time a caller spends before asking for the
      // next one counts as well.
      if (now - started >= limits.total) {
        finish(CURLE_OPERATION_TIMEDOUT, "the request took longer than its time limit");
        return;
      }
      // Sleeps no longer than the nearest limit: with 20 ms left of the total, the wait is 20 ms,
      // not 50. The cast drops fractions, so the floor of 1 ms below keeps the loop from spinning
      // on a wait of 0. Socket activity ends the wait early.
      auto wait = std::min({kPollStep, std::chrono::duration_cast<milliseconds>(limits.stall - (now - last_progress)),
                            std::chrono::duration_cast<milliseconds>(limits.total - (now - started))});
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(1, wait.count())), nullptr);
    }
  }
};

HttpReply::HttpReply(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Transfer to
// destroy it. A moved-from reply holds no transfer: `status` and `next_chunk` must not be called
// on it.
HttpReply::HttpReply(HttpReply&&) noexcept = default;
HttpReply& HttpReply::operator=(HttpReply&&) noexcept = default;
HttpReply::~HttpReply() = default;

int HttpReply::status() const {
  long status = 0;
  curl_easy_getinfo(transfer_->easy, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

std::expected<std::optional<std::string>, BodyBroken> HttpReply::next_chunk() {
  Transfer& t = *transfer_;
  // A chunk that came in with the headers, or on resuming, is handed out without touching the
  // network.
  if (!t.has_chunk && !t.finished) t.drive([&] { return t.has_chunk; });
  if (t.has_chunk) {
    std::string out = std::move(t.chunk);
    t.chunk.clear();
    // The slot must be free before the transfer resumes, or `on_body` would refuse the held-back
    // data again. `paused` is cleared first for the same reason: `on_body` may set it anew during
    // that call.
    t.has_chunk = false;
    if (t.paused) {
      t.paused = false;
      // May hand the held-back data to on_body at once, filling the next chunk.
      curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    return out;
  }
  // Reached only when no chunk is waiting, so bytes received before a break are delivered before
  // the error. Calling again after the end gives the same answer.
  if (t.result != CURLE_OK) return std::unexpected(BodyBroken{t.failure});
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The client

struct HttpClient::Handle {
  std::string user_agent = "QuorvelUploader/" + std::string(platform::kVersion);
  milliseconds base_time_limit = kBaseTimeLimit;
};

HttpClient::HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> build_http_client(const HttpClientFactory& factory) {
  // With network_starts false, curl's global set-up is not even tried.
  if (!factory.network_starts || !curl_ready()) return std::unexpected("Network client could not start");
  HttpClient client;
  client.handle_ = std::make_unique<HttpClient::Handle>();
  client.handle_->base_time_limit = factory.base_time_limit;
  return client;
}

namespace {

// The first separator is a '?', so the request's url must not carry a query already. The pair "a
// b" and "1&2" becomes "?a%20b=1%262".
std::string with_query(CURL* easy, const HttpRequest& request) {
  std::string url = request.url;
  char separator = '?';
  for (const auto& [key, value] : request.query) {
    // curl allocates the escaped copies, so they go back through curl_free.
    char* k = curl_easy_escape(easy, key.data(), static_cast<int>(key.size()));
    char* v = curl_easy_escape(easy, value.data(), static_cast<int>(value.size()));
    url += separator;
    url += k != nullptr ? k : "";
    url += '=';
    url += v != nullptr ? v : "";
    curl_free(k);
    curl_free(v);
    separator = '&';
  }
  return url;
}

// On failure curl leaves the old list as it was, and `list` still points to it for the Transfer to
// free.
bool add_header(curl_slist*& list, const std::string& header) {
  curl_slist* grown = curl_slist_append(list, header.c_str());
  if (grown == nullptr) return false;
  list = grown;
  return true;
}

}  // namespace

std::expected<HttpReply, NoReply> HttpClient::send(HttpRequest request) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  // Limits given with the request replace the derived ones entirely; the body size then adds
  // nothing.
  t->limits = t->request.limits ? *t->request.limits : time_limits_for(t->request.body.size(), handle_->base_time_limit);
  t->easy = curl_easy_init();
  t->multi = curl_multi_init();
  // From here on every early return drops `t`, whose destructor releases whatever was created so
  // far.
  if (t->easy == nullptr || t->multi == nullptr) return std::unexpected(NoReply{"curl could not start"});

  const HttpRequest& r = t->request;
  t->url = with_query(t->easy, r);
  bool ok = true;
  // Header values come from our own callers; a line break would smuggle in another header.
  for (const std::string* value : {&r.upload_key, &r.content_type}) {
    if (value->find_first_of("\r\n") != std::string::npos) return std::unexpected(NoReply{"line break in a header"});
  }
  if (!r.upload_key.empty()) ok = ok && add_header(t->headers, "Authorization: Bearer " + r.upload_key);
  // Without a type of our own, curl would label a POST body as a form.
  ok = ok && add_header(t->headers, r.content_type.empty() ? "content-type:" : "content-type: " + r.content_type);
  // Send the body at once rather than waiting for "100 Continue".
  ok = ok && add_header(t->headers, "Expect:");
  if (!ok) return std::unexpected(NoReply{"out of memory"});

  CURL* e = t->easy;
  // After the first refusal the remaining options are skipped. curl_easy_setopt is variadic and
  // converts nothing, so each value must already have the exact type curl expects, hence the 1L
  // and the casts.
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
  set(CURLOPT_URL, t->url.c_str());
  set(CURLOPT_USERAGENT, handle_->user_agent.c_str());
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->limits.connect.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(t->limits.total.count()));
  set(CURLOPT_HTTPHEADER, t->headers);
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(t.get()));
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(t.get()));
  // The size is given explicitly, so curl does not look for a terminating zero and a body may
  // contain zero bytes.
  if (r.method == HttpMethod::post) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    set(CURLOPT_POSTFIELDS, r.body.data());
  }
  if (!ok) return std::unexpected(NoReply{"curl refused an option"});
  if (curl_multi_add_handle(t->multi, e) != CURLM_OK) return std::unexpected(NoReply{"curl could not start"});

  t->started = Clock::now();
  t->last_progress = t->started;
  Transfer& transfer = *t;
  transfer.drive([&] { return transfer.headers_done; });
  // Once the headers are in, a reply is returned even if the transfer has failed since; the break
  // then shows in `next_chunk`.
  if (!transfer.headers_done) {
    if (transfer.result != CURLE_OK) return std::unexpected(NoReply{transfer.failure});
    return std::unexpected(NoReply{"the reply had no headers"});
  }
  return HttpReply(std::move(t));
}

// ---------------------------------------------------------------------------------------------
// Replies

std::expected<std::string, BodyFailure> read_body(HttpReply& reply, std::size_t limit) {
  std::string buffer;
  for (;;) {
    auto chunk = reply.next_chunk();
    if (!chunk) return std::unexpected(BodyFailure::interrupted);
    if (!*chunk) return buffer;
    // With the limit at 8192 and 8000 bytes read, a chunk of 192 still fits and one of 193 ends
    // the read.
    if (buffer.size() + (*chunk)->size() > limit) return std::unexpected(BodyFailure::too_large);
    buffer += **chunk;
  }
}

// Takes the reply by value, so the transfer is released on return even when the body was not read
// to its end.
std::expected<Json, std::string> read_service_reply(HttpReply reply) {
  auto body = read_body(reply, kReplyLimit);
  if (!body) {
    return std::unexpected(body.error() == BodyFailure::too_large ? "The reply exceeds 8 KiB"
                                                                  : "The reply was interrupted");
  }
  auto value = read_json(*body);
  if (!value) return std::unexpected("The reply is invalid");
  return std::move(*value);
}

std::string rate_limit_message(const std::optional<Json>& reply, std::string_view daily_limit) {
  // A missing reply, no error member or one that is not a string all fall through to
  // `daily_limit`. The search is case-sensitive, so "Busy" does not match.
  if (const Json* error = reply ? collection::find_member(*reply, "error") : nullptr;
      error != nullptr && error->is_string() && error->get_ref<const std::string&>().find("busy") != std::string::npos) {
    return "Quorvel is busy with other uploads. Try again in a minute.";
  }
  return std::string(daily_limit);
}

}  // namespace quorvel::net
