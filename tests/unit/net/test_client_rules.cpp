#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/client.hpp"
#include "net/settings.hpp"
#include "net/testing.hpp"
#include "support/scratch.hpp"

namespace {

using namespace quorvel::net;
using quorvel::test::ScopedEnv;
using namespace std::chrono_literals;

struct UrlCase {
  const char* name;
  std::optional<std::string> value;  // nullopt: unset
  std::string expected;              // the base, or the message
  bool ok;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class ResolveServiceUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ResolveServiceUrl, FollowsTheAddressRule) {
  const UrlCase& c = GetParam();
  ScopedEnv env("QUORVEL_API_URL", c.value);
  auto result = resolve_service_url("QUORVEL_API_URL", "https://default.example/");
  if (c.ok) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.expected);
  } else {
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(), c.expected);
  }
}

const std::string kRefused = "QUORVEL_API_URL must be an https URL";

INSTANTIATE_TEST_SUITE_P(
    Table, ResolveServiceUrl,
    ::testing::Values(
        UrlCase{"unset_gives_default", std::nullopt, "https://default.example", true},
        UrlCase{"empty_counts_as_unset", "", "https://default.example", true},
        UrlCase{"two_trailing_slashes", "https://api.example//", "https://api.example", true},
        UrlCase{"three_trailing_slashes", "https://api.example/v///", "https://api.example/v", true},
        UrlCase{"loopback_name_port_slash", "http://localhost:8080/", "http://localhost:8080", true},
        UrlCase{"loopback_number_port", "http://127.0.0.1:5000", "http://127.0.0.1:5000", true},
        UrlCase{"loopback_with_path", "http://127.0.0.1:5000/api", "http://127.0.0.1:5000/api", true},
        UrlCase{"https_any_host", "https://x", "https://x", true},
        UrlCase{"loopback_without_port", "http://localhost", kRefused, false},
        UrlCase{"loopback_colon_only", "http://localhost:", kRefused, false},
        UrlCase{"loopback_user_part", "http://localhost:@remote.example", kRefused, false},
        UrlCase{"loopback_port_then_user_part", "http://127.0.0.1:80@remote.example", kRefused, false},
        UrlCase{"loopback_port_then_host", "http://localhost:80.remote.example/", kRefused, false},
        UrlCase{"loopback_port_too_large", "http://localhost:65536", kRefused, false},
        UrlCase{"loopback_longer_name", "http://localhost.remote.example:80", kRefused, false},
        UrlCase{"other_plain_http", "http://api.example", kRefused, false},
        UrlCase{"spaces_not_trimmed", "   ", kRefused, false},
        UrlCase{"leading_space", " https://api.example", kRefused, false},
        UrlCase{"scheme_in_capitals", "HTTPS://api.example", kRefused, false},
        UrlCase{"loopback_in_capitals", "http://LOCALHOST:8080", kRefused, false},
        UrlCase{"https_and_one_slash", "https:///", kRefused, false},
        UrlCase{"https_alone", "https://", kRefused, false},
        UrlCase{"only_slashes", "///", kRefused, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ResolveServiceUrl, NamesTheVariableAndKnowsBothBases) {
  ScopedEnv site("QUORVEL_SITE_URL", "ftp://site.example");
  EXPECT_EQ(resolve_site_base().error(), "QUORVEL_SITE_URL must be an https URL");
  ScopedEnv api("QUORVEL_API_URL", std::nullopt);
  EXPECT_EQ(resolve_api_base().value(), std::string(kDefaultApiUrl));
  ScopedEnv no_site("QUORVEL_SITE_URL", std::nullopt);
  EXPECT_EQ(resolve_site_base().value(), std::string(kDefaultSiteUrl));
}

TEST(EnvOrDefault, TakesOnlySetReadableNonEmptyValues) {
  {
    ScopedEnv env("QUORVEL_TEST_SETTING", std::nullopt);
    EXPECT_EQ(env_or_default("QUORVEL_TEST_SETTING", "fallback"), "fallback");
  }
  {
    ScopedEnv env("QUORVEL_TEST_SETTING", "");
    EXPECT_EQ(env_or_default("QUORVEL_TEST_SETTING", "fallback"), "fallback");
  }
  {
    ScopedEnv env("QUORVEL_TEST_SETTING", " value \n");
    EXPECT_EQ(env_or_default("QUORVEL_TEST_SETTING", "fallback"), " value \n");
  }
  {
    ScopedEnv env("QUORVEL_TEST_SETTING", "bad\xff");
    EXPECT_EQ(env_or_default("QUORVEL_TEST_SETTING", "fallback"), "fallback");
  }
}

struct RateCase {
  const char* name;
  std::optional<Json> reply;
  bool busy;
};

TEST(RateLimitMessage, BusyOnlyForAnErrorTextContainingBusy) {
  const std::string daily = "You have sent the most uploads allowed for today. Try again tomorrow.";
  const std::string busy = "Quorvel is busy with other uploads. Try again in a minute.";
  const std::vector<RateCase> cases = {
      {"busy", Json{{"error", "busy"}}, true},
      {"busy_inside", Json{{"error", "the queue is busy now"}}, true},
      {"busy_glued", Json{{"error", "notbusyatall"}}, true},
      {"capitalised", Json{{"error", "Busy"}}, false},
      {"upper", Json{{"error", "BUSY"}}, false},
      {"other_text", Json{{"error", "daily limit"}}, false},
      {"number", Json{{"error", 429}}, false},
      {"no_error", Json{{"message", "busy"}}, false},
      {"array", Json::array({"busy"}), false},
      {"string", Json("busy"), false},
      {"null", Json(), false},
      {"no_reply", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rate_limit_message(c.reply, daily), c.busy ? busy : daily) << c.name;
  }
}

TEST(ParseReplyJson, OneDocumentWithItsNumberKinds) {
  EXPECT_FALSE(parse_reply_json(""));
  EXPECT_FALSE(parse_reply_json("   "));
  EXPECT_FALSE(parse_reply_json("ab"));
  EXPECT_FALSE(parse_reply_json("{} {}"));
  EXPECT_FALSE(parse_reply_json("{\"a\":1} x"));
  EXPECT_FALSE(parse_reply_json("\"\xff\""));
  EXPECT_TRUE(parse_reply_json("null").value().is_null());
  EXPECT_EQ(parse_reply_json(" [1,2] \n").value(), Json::array({1, 2}));
  Json numbers = parse_reply_json(R"({"u":1,"s":-1,"f":1.0,"z":-0,"e":1e2})").value();
  EXPECT_TRUE(numbers["u"].is_number_unsigned());
  EXPECT_TRUE(numbers["s"].is_number_integer());
  EXPECT_FALSE(numbers["s"].is_number_unsigned());
  EXPECT_TRUE(numbers["f"].is_number_float());
  EXPECT_TRUE(numbers["z"].is_number_float());
  EXPECT_TRUE(numbers["e"].is_number_float());
  EXPECT_EQ(quorvel::collection::to_compact(numbers), R"({"e":100.0,"f":1.0,"s":-1,"u":1,"z":-0.0})");
}

TEST(JsonRequest, CompactSortedJson) {
  auto request = json_request("https://api.example/v1/devices/start", Json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}});
  EXPECT_EQ(request.method, HttpMethod::post);
  EXPECT_EQ(request.content_type, "application/json");
  EXPECT_EQ(request.body, R"({"alpha":{"a":1,"b":2},"zeta":1})");
}

TEST(TimeLimits, ThirtyFiveSecondsGrowingWithLargeBodies) {
  const std::size_t mib = 1024 * 1024;
  struct LimitCase {
    std::size_t body;
    std::chrono::milliseconds total;
  };
  const std::vector<LimitCase> cases = {
      {0, 35s},
      {mib, 35s},
      {mib + 1, 35s + std::chrono::milliseconds((mib + 1) / 125)},
      {6 * mib, 35s + std::chrono::milliseconds(6 * mib / 125)},
  };
  for (const auto& c : cases) {
    TimeLimits limits = time_limits_for(c.body);
    EXPECT_EQ(limits.connect, 35s) << c.body;
    EXPECT_EQ(limits.stall, 35s) << c.body;
    EXPECT_EQ(limits.total, c.total) << c.body;
  }
  // A 6 MiB body at 1 Mbit/s takes a little over 50 seconds.
  EXPECT_GT(time_limits_for(6 * mib).total, 35s + 50s);

  quorvel::net::testing::ScopedTimeLimit short_limit(300ms);
  EXPECT_EQ(time_limits_for(0).total, 300ms);
  EXPECT_EQ(time_limits_for(6 * mib).stall, 300ms);
}

TEST(BuildHttpClient, StartsAFreshClientOrGivesTheMessage) {
  EXPECT_TRUE(build_http_client());
  quorvel::net::testing::break_next_client_build();
  EXPECT_EQ(build_http_client().error(), "Network client could not start");
  EXPECT_TRUE(build_http_client());
}

}  // namespace
