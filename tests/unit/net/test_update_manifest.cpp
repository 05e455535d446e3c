/*
 * Checks how the update manifest is read: parse_update_manifest takes the JSON text and a platform
 * name and gives the version along with that platform's download address and signature. The tests
 * go from good manifests to a table of malformed ones with their exact messages, then to the
 * limits on size and nesting. The manifest is also held against read_json, so both must accept and
 * refuse the same texts. The last test fixes the wording of the comment that ties a signature to
 * one release.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/json_text.hpp"
#include "net/update_manifest.hpp"

namespace quorvel::net {
namespace {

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
  // The address is the Linux one although the Windows entry comes first, so the entry is chosen by
  // its key and not by its position. Unknown members such as "notes" and "extra" are ignored.
  EXPECT_EQ(manifest->release->url, "https://x/l");
  EXPECT_EQ(manifest->release->signature, "sig\ntext\n");

  // A release for other platforms only, or no platforms at all, still names its version.
  auto other = parse_update_manifest(R"({"version":"0.17.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", kPlatform);
  ASSERT_TRUE(other) << other.error();
  // A missing entry for this platform is no error: the manifest is read and just the release is
  // absent.
  EXPECT_FALSE(other->release);
  auto bare = parse_update_manifest(R"( {"version":"0.16.0"} )", kPlatform);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->version, "0.16.0");
}

TEST(UpdateManifest, FailsOnEveryMalformedPart) {
  // Each message names the first part that fails. A member of the wrong type counts as missing, so
  // a version of 17 or null gives "has no version", while a text that is no dotted number, such as
  // "v0.17.0", gets a message of its own.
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
  // The text is well-formed JSON, and the notes alone fill the limit, so the members around them
  // push it over. The refusal is for size alone.
  std::string large = R"({"version":"0.17.0","notes":")" + std::string(kManifestLimit, 'n') + "\"}";
  EXPECT_EQ(parse_update_manifest(large, kPlatform).error(), "the manifest is too large");
  // At 60000 bytes this is refused for its 30000 levels and not for its size, as the message
  // shows.
  std::string deep = std::string(30000, '[') + std::string(30000, ']');
  EXPECT_EQ(parse_update_manifest(deep, kPlatform).error(), "the manifest is not JSON");
}

// The manifest comes from outside, so it is read as every other outside JSON is (read_json).
TEST(UpdateManifest, IsReadByTheRulesOfEveryOutsideJson) {
  // The object is the first level; `levels` - 1 lists nest inside its member.
  const auto nested = [](std::size_t levels) {
    return R"({"version":"0.17.0","notes":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  // kMaxJsonNesting is the first depth that is refused, not the deepest one allowed. In the last
  // row both versions are valid, and 0.17.0 wins because it comes later.
  const std::vector<Case> cases{
      {"byte_order_mark", "\xEF\xBB\xBF" R"({"version":"0.17.0"})", false},
      {"deepest_nesting", nested(kMaxJsonNesting - 1), true},
      {"nesting_too_deep", nested(kMaxJsonNesting), false},
      {"repeated_key_keeps_its_last_value", R"({"version":"0.16.0","version":"0.17.0"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same text goes to read_json first, so a change to one reader's rules that the other does
    // not follow fails here.
    EXPECT_EQ(read_json(c.text).has_value(), c.read);
    auto manifest = parse_update_manifest(c.text, kPlatform);
    if (c.read) {
      ASSERT_TRUE(manifest) << manifest.error();
      EXPECT_EQ(manifest->version, "0.17.0");
    } else {
      ASSERT_FALSE(manifest);
      EXPECT_EQ(manifest.error(), "the manifest is not JSON");
    }
  }
}

// The order and the single spaces matter, because a release signature's trusted comment has to
// carry this wording.
TEST(UpdateManifest, ReleaseCommentNamesProgramVersionAndPlatform) {
  EXPECT_EQ(release_comment("quorvel-uploader", "0.17.0", "linux-x86_64"), "quorvel-uploader 0.17.0 linux-x86_64");
}

}  // namespace
}  // namespace quorvel::net
