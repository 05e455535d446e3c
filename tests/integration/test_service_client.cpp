#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/client.hpp"
#include "support/process.hpp"
#include "support/stand_in_service.hpp"

namespace {

using namespace quorvel::net;
using quorvel::test::Answer;
using quorvel::test::Fault;
using quorvel::test::StandInService;
using namespace std::chrono_literals;

std::expected<HttpReply, NoReply> send(HttpRequest request, HttpClientFactory factory = {}) {
  auto client = build_http_client(factory);
  if (!client) return std::unexpected(NoReply{client.error()});
  return client->send(std::move(request));
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// A JSON string literal of exactly `size` bytes.
std::string json_string_of(std::size_t size) { return "\"" + std::string(size - 2, 'x') + "\""; }

Answer pieces(std::string body, std::size_t piece) {
  Answer answer = Answer::text(200, std::move(body));
  answer.piece_size = piece;
  return answer;
}

struct ReplyCase {
  const char* name;
  Answer answer;
  std::string value;    // compact JSON when the read succeeds
  std::string message;  // else the message
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReadServiceReply : public ::testing::TestWithParam<ReplyCase> {
 protected:
  StandInService service_;
};

TEST_P(ReadServiceReply, BoundedJsonOrItsMessage) {
  const ReplyCase& c = GetParam();
  service_.script("/probe", c.answer);
  auto reply = send(get(service_.url() + "/probe"), {.base_time_limit = 1500ms});
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->status(), c.answer.status);
  auto value = read_service_reply(std::move(*reply));
  if (c.message.empty()) {
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(quorvel::collection::to_compact(*value), c.value);
  } else {
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadServiceReply,
    ::testing::Values(
        ReplyCase{"exactly_8192", Answer::text(200, json_string_of(8192)), json_string_of(8192), ""},
        ReplyCase{"exactly_8192_in_pieces", pieces(json_string_of(8192), 3000), json_string_of(8192), ""},
        ReplyCase{"bytes_8193", Answer::text(200, json_string_of(8193)), "", "The reply exceeds 8 KiB"},
        ReplyCase{"bytes_8193_in_pieces", pieces(json_string_of(8193), 4096), "", "The reply exceeds 8 KiB"},
        ReplyCase{"endless_megabyte", Answer::text(200, std::string(1 << 20, ' ')), "", "The reply exceeds 8 KiB"},
        ReplyCase{"empty", Answer::text(200, ""), "", "The reply is invalid"},
        ReplyCase{"two_letters", Answer::text(200, "ab"), "", "The reply is invalid"},
        ReplyCase{"trailing_text", Answer::text(200, "{} x"), "", "The reply is invalid"},
        ReplyCase{"null", Answer::text(200, "null"), "null", ""},
        ReplyCase{"array", Answer::text(200, " [1,2] "), "[1,2]", ""},
        ReplyCase{"status_is_not_looked_at", Answer::json(500, {{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})", ""},
        ReplyCase{"dropped_in_body", Answer::fail(Fault::drop_in_body), "", "The reply was interrupted"},
        ReplyCase{"stalled_in_body", Answer::fail(Fault::stall_in_body), "", "The reply was interrupted"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HttpClient, SendsTheFixedSettingsAndTheRequest) {
  StandInService service;
  std::string key = service.sign_in();
  HttpRequest request = get(service.url() + "/v1/my/contribution");
  request.query = {{"upload", "a b&c=d/\xc3\xa9"}};
  request.upload_key = key;
  auto reply = send(std::move(request));
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->status(), 200);
  auto value = read_service_reply(std::move(*reply));
  ASSERT_TRUE(value) << value.error();
  EXPECT_TRUE((*value)["rank"].is_object());

  auto seen = service.requests_to("/v1/my/contribution");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("user-agent"), "QuorvelUploader/0.16.0");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + key);
  EXPECT_EQ(seen[0].query.at("upload"), "a b&c=d/\xc3\xa9");
}

TEST(HttpClient, PostsLargeBodiesWholeAndReadsLargeRepliesWhole) {
  StandInService service;
  std::string body(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
  // The reply comes back in one burst larger than any transfer buffer, so it is handed over in
  // many chunks; each must arrive once and in order.
  service.script("/echo", Answer::text(200, body));
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = service.url() + "/echo";
  request.content_type = "application/octet-stream";
  request.body = body;
  auto reply = send(std::move(request));
  ASSERT_TRUE(reply) << reply.error().detail;
  auto read = read_body(*reply, body.size());
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read == body);

  auto seen = service.requests_to("/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("content-type"), "application/octet-stream");
  EXPECT_TRUE(seen[0].body == body);
  EXPECT_EQ(seen[0].header("expect"), "");
}

TEST(HttpClient, RedirectsAreHandedBack) {
  StandInService service;
  for (int status : {301, 302, 303, 307, 308}) {
    service.script("/moved", Answer::redirect(status, service.url() + "/v1/devices/me"));
    auto reply = send(get(service.url() + "/moved"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), status);
  }
  EXPECT_TRUE(service.requests_to("/v1/devices/me").empty());
}

TEST(HttpClient, NoReplyWhenTheHeadersStall) {
  StandInService service;
  service.script("/slow", Answer::fail(Fault::stall_before_headers));
  auto started = std::chrono::steady_clock::now();
  auto reply = send(get(service.url() + "/slow"), {.base_time_limit = 500ms});
  EXPECT_FALSE(reply);
  // The limit ended the wait; the service would have stalled for minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(HttpClient, StallLimitHoldsForLargeBodiesToo) {
  StandInService service;
  service.script("/slow", Answer::fail(Fault::stall_before_headers));
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = service.url() + "/slow";
  request.content_type = "application/age";
  request.body = std::string(6 * 1024 * 1024, 'a');  // its total limit grows by some 50 seconds
  auto started = std::chrono::steady_clock::now();
  auto reply = send(std::move(request), {.base_time_limit = 500ms});
  EXPECT_FALSE(reply) << "status " << reply->status();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(HttpClient, NoReplyWhenTheConnectionIsDropped) {
  StandInService service;
  auto reply = send(get(service.dropping_url() + "/v1/devices/me"));
  EXPECT_FALSE(reply);
}

TEST(HttpClient, SelfSignedCertificateIsRefused) {
  if (quorvel::test::under_wine()) GTEST_SKIP() << "Wine's Schannel takes any certificate";
  StandInService service(quorvel::test::StandInOptions{.https = true});
  auto reply = send(get(service.url() + "/v1/devices/me"));
  EXPECT_FALSE(reply);
  EXPECT_TRUE(service.requests().empty());
}

TEST(HttpClient, OnlyHttpAndHttps) {
  auto reply = send(get("file:///etc/passwd"));
  EXPECT_FALSE(reply);
}

}  // namespace
