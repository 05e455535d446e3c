#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

#include "net/update_manifest.hpp"

namespace quorvel::net {
namespace {

TEST(UpdateVersion, ComparesPartByPartAsNumbersWithMissingPartsAsZero) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  };
  const Case cases[] = {
      {"0.17", "0.17.0", std::strong_ordering::equal},
      {"0.17.0", "0.17", std::strong_ordering::equal},
      {"0.17.0.0", "0.17", std::strong_ordering::equal},
      {"1", "1.0.0", std::strong_ordering::equal},
      {"0.16.0", "0.16.0", std::strong_ordering::equal},
      {"0.16.1", "0.16.0", std::strong_ordering::greater},
      {"0.17.0", "0.16.9", std::strong_ordering::greater},
      {"0.10.0", "0.9.0", std::strong_ordering::greater},  // numbers, not text
      {"0.16.10", "0.16.9", std::strong_ordering::greater},
      {"1.0", "0.99.99", std::strong_ordering::greater},
      {"0.16", "0.16.1", std::strong_ordering::less},
      {"0.016.0", "0.16.0", std::strong_ordering::equal},  // leading zeros are the same number
      {"999999999999999999", "999999999999999998", std::strong_ordering::greater},
      {"1.2.3.4.5.6.7.8", "1.2.3.4.5.6.7.7", std::strong_ordering::greater},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
  }
}

TEST(UpdateVersion, NewerOnlyWhenStrictlyGreater) {
  EXPECT_TRUE(is_newer_version("0.17.0", "0.16.0"));
  EXPECT_TRUE(is_newer_version("0.16.0.1", "0.16.0"));
  EXPECT_FALSE(is_newer_version("0.16.0", "0.16.0"));
  EXPECT_FALSE(is_newer_version("0.16", "0.16.0"));  // no reinstall loop
  EXPECT_FALSE(is_newer_version("0.15.9", "0.16.0"));
  EXPECT_FALSE(is_newer_version("1.0.0-beta", "0.16.0"));
  EXPECT_FALSE(is_newer_version("0.17.0", "not a version"));
}

TEST(UpdateVersion, OnlyDottedDecimalNumbersAreVersions) {
  for (const char* text : {"", ".", "1.", ".1", "1..2", "v1.0", "1.0-beta", "1.0 ", " 1.0", "+1", "-1", "1,0",
                           "1.0.0.0.0.0.0.0.0", "1234567890123456789", "1e3", "0x10", "１.0"}) {
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  }
  EXPECT_EQ(parse_version("0.16.0"), (std::vector<std::uint64_t>{0, 16, 0}));
  EXPECT_EQ(parse_version("123456789012345678"), (std::vector<std::uint64_t>{123456789012345678u}));
}

constexpr const char* kPlatform = "linux-x86_64";

TEST(UpdateManifest, ReadsTheVersionAndThisPlatformsEntry) {
  auto manifest = parse_update_manifest(
      R"({"version":"0.17.0","notes":"ignored","platforms":{
           "windows-x86_64":{"url":"https://x/w.exe","signature":"w"},
           "linux-x86_64":{"url":"https://x/l","signature":"sig\ntext\n","extra":1}}})",
      kPlatform);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "0.17.0");
  ASSERT_TRUE(manifest->release);
  EXPECT_EQ(manifest->release->version, "0.17.0");
  EXPECT_EQ(manifest->release->url, "https://x/l");
  EXPECT_EQ(manifest->release->signature, "sig\ntext\n");

  // A release for other platforms only, or no platforms at all, still names its version.
  auto other = parse_update_manifest(R"({"version":"0.17.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", kPlatform);
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(other->release);
  auto bare = parse_update_manifest(R"( {"version":"0.16.0"} )", kPlatform);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->version, "0.16.0");
}

TEST(UpdateManifest, FailsOnEveryMalformedPart) {
  const std::pair<const char*, std::string> cases[] = {
      {"", "the manifest is not JSON"},
      {"{", "the manifest is not JSON"},
      {R"({"version":"0.17.0"} x)", "the manifest is not JSON"},
      {"{\"version\":\"0.17\xff\"}", "the manifest is not JSON"},
      {R"(["0.17.0"])", "the manifest is not an object"},
      {R"("0.17.0")", "the manifest is not an object"},
      {R"({})", "the manifest has no version"},
      {R"({"version":17})", "the manifest has no version"},
      {R"({"version":null})", "the manifest has no version"},
      {R"({"version":"v0.17.0"})", "the manifest's version is not a version"},
      {R"({"version":"0.17.0-rc1"})", "the manifest's version is not a version"},
      {R"({"version":"0.17.0","platforms":[]})", "the manifest's platforms are not an object"},
      {R"({"version":"0.17.0","platforms":{"linux-x86_64":"https://x"}})", "the platform's entry is not an object"},
      {R"({"version":"0.17.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "the platform's entry has no url"},
      {R"({"version":"0.17.0","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})", "the platform's entry has no url"},
      {R"({"version":"0.17.0","platforms":{"linux-x86_64":{"url":"u"}}})", "the platform's entry has no signature"},
      {R"({"version":"0.17.0","platforms":{"linux-x86_64":{"url":"u","signature":["s"]}}})", "the platform's entry has no signature"},
  };
  for (const auto& [text, message] : cases) {
    auto manifest = parse_update_manifest(text, kPlatform);
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(manifest.error(), message) << text;
  }
  std::string large = R"({"version":"0.17.0","notes":")" + std::string(kManifestLimit, 'n') + "\"}";
  EXPECT_EQ(parse_update_manifest(large, kPlatform).error(), "the manifest is too large");
  std::string deep = std::string(30000, '[') + std::string(30000, ']');
  EXPECT_EQ(parse_update_manifest(deep, kPlatform).error(), "the manifest is not an object");
}

TEST(UpdateManifest, ReleaseCommentNamesProgramVersionAndPlatform) {
  EXPECT_EQ(release_comment("quorvel-uploader", "0.17.0", "linux-x86_64"), "quorvel-uploader 0.17.0 linux-x86_64");
}

}  // namespace
}  // namespace quorvel::net
