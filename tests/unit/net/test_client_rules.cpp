/*
 * Checks how the network client's settings and small helpers turn outside input into fixed
 * results: service addresses, settings from the environment, rate limit messages, JSON requests,
 * time limits and the start of the client. The address tests run a table through
 * resolve_service_url, which hands back either a base address or a message naming the variable,
 * and then check the API and site wrappers. Tests that read settings fill an Environment object of
 * their own, so no state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/client.hpp"
#include "net/settings.hpp"

namespace {

using namespace quorvel::net;
using quorvel::platform::Environment;
using namespace std::chrono_literals;

struct UrlCase {
  const char* name;
  std::optional<std::string> value;  // nullopt: unset
  std::string expected;              // the base, or the message
  bool ok;
};

// GoogleTest finds this overload through the type's namespace and uses it to print the parameter
// by its case name instead of dumping the struct's bytes.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class ResolveServiceUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ResolveServiceUrl, FollowsTheAddressRule) {
  const UrlCase& c = GetParam();
  Environment environment;
  environment.set("QUORVEL_API_URL", c.value);
  auto result = resolve_service_url(environment, "QUORVEL_API_URL", "https://default.example/");
  if (c.ok) {
    // The assertion stops the case on failure, so the line after it does not read a value that is
    // missing. The error is streamed only when the check fails, which is when there is an error to
    // read.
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
  Environment environment;
  environment.set("QUORVEL_SITE_URL", "ftp://site.example");
  // The message carries the name of the variable that was read, so the site's error differs from
  // the API's in kRefused.
  EXPECT_EQ(resolve_site_base(environment).error(), "QUORVEL_SITE_URL must be an https URL");
  environment.set("QUORVEL_API_URL", std::nullopt);
  EXPECT_EQ(resolve_api_base(environment).value(), std::string(kDefaultApiUrl));
  environment.set("QUORVEL_SITE_URL", std::nullopt);
  EXPECT_EQ(resolve_site_base(environment).value(), std::string(kDefaultSiteUrl));
}

TEST(EnvOrDefault, TakesOnlySetReadableNonEmptyValues) {
  {
    Environment environment;
    environment.set("QUORVEL_TEST_SETTING", std::nullopt);
    EXPECT_EQ(env_or_default(environment, "QUORVEL_TEST_SETTING", "fallback"), "fallback");
  }
  {
    Environment environment;
    environment.set("QUORVEL_TEST_SETTING", "");
    EXPECT_EQ(env_or_default(environment, "QUORVEL_TEST_SETTING", "fallback"), "fallback");
  }
  {
    Environment environment;
    // Spaces and line ends count as content, and the value comes back untrimmed.
    environment.set("QUORVEL_TEST_SETTING", " value \n");
    EXPECT_EQ(env_or_default(environment, "QUORVEL_TEST_SETTING", "fallback"), " value \n");
  }
  {
    Environment environment;
    // The byte 0xff cannot occur in UTF-8, so the value counts as unreadable and the fallback is
    // used, as it is for an unset one.
    environment.set("QUORVEL_TEST_SETTING", "bad\xff");
    EXPECT_EQ(env_or_default(environment, "QUORVEL_TEST_SETTING", "fallback"), "fallback");
  }
}

struct RateCase {
  const char* name;
  // nullopt stands for having no reply at all, while Json() is a reply that holds JSON null. Both
  // lead to the daily message.
  std::optional<Json> reply;
  bool busy;
};

// The busy message needs an object whose "error" member is a string with lowercase "busy" anywhere
// in it, so "notbusyatall" matches and "Busy" does not. Whatever else arrives, whether the wrong
// type, a missing member or no reply, gives back the daily text that the caller passed in.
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

// The members go in with "zeta" first and "b" before "a", and come out sorted at both levels with
// no spaces between them.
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
  // Up to and including 1 MiB the total stays at 35 s. Above that the whole body counts, not just
  // the excess, at 125 bytes per millisecond, which is 1 Mbit/s. One byte over gives 1048577 / 125
  // = 8388 ms after integer division, so the total jumps from 35 s to 43.388 s. For 6 MiB it is 35
  // s + 50.331 s.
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

  // The second argument replaces the 35 s base. With an empty body the total is the base alone,
  // and the stall limit stays at the base even for a large body.
  EXPECT_EQ(time_limits_for(0, 300ms).total, 300ms);
  EXPECT_EQ(time_limits_for(6 * mib, 300ms).stall, 300ms);
}

TEST(BuildHttpClient, StartsAFreshClientOrGivesTheMessage) {
  EXPECT_TRUE(build_http_client(HttpClientFactory{}));
  EXPECT_EQ(build_http_client(HttpClientFactory{.network_starts = false}).error(), "Network client could not start");
  // A start that failed is not remembered: the next build with a working factory succeeds.
  EXPECT_TRUE(build_http_client(HttpClientFactory{}));
}

}  // namespace
