// The one upload function driven by a description other than the save upload's: every message and
// the receipt rule come from the description.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/digest.hpp"
#include "service/upload.hpp"
#include "support/cache_tests.hpp"
#include "support/stand_in_service.hpp"

namespace {

using namespace quorvel::service;
using quorvel::collection::Json;
using quorvel::test::Answer;
using quorvel::test::error_of;
using quorvel::test::Fault;
using quorvel::test::StandInService;

// Differs from the save upload in its wording and its limit, so a message that was fixed in the
// upload function would be noticed. The limit of 10 bytes keeps the size test small. The receipt
// rule asks for review_state and leaves the other switches at their defaults.
constexpr UploadDescription kBundleLike{
    .endpoint = "/v1/caches",
    .size_limit = 10,
    .too_large = "Bundle exceeds 10 bytes",
    .failed = "Bundle upload failed",
    .daily_limit = "No more bundles today",
    .receipt_too_large = "Bundle receipt exceeds 8 KiB",
    .receipt_interrupted = "Bundle receipt was interrupted",
    .receipt_invalid = "Bundle receipt is invalid",
    .receipt_mismatch = "Bundle receipt did not match what was sent",
    .receipt = {.review_state = true},
};

const std::string kKey(64, 'a');

class EncryptedUpload : public ::testing::Test {
 protected:
  // Scripts the answer first, then posts. The body is a fixed line and not an encryption of
  // "bundle"; what counts for the receipt is the digest passed beside it, which the receipt has to
  // repeat.
  std::expected<Json, std::string> post(Answer answer) {
    service_.script("/v1/caches", std::move(answer));
    return post_encrypted_upload(kBundleLike, {}, service_.url(), kKey, "-----BEGIN AGE ENCRYPTED FILE-----\n",
                                 digest_);
  }

  StandInService service_;
  std::string digest_ = quorvel::net::sha256_hex("bundle");
};

TEST_F(EncryptedUpload, PostsToTheEndpointAndChecksTheRuleOfTheDescription) {
  // The smallest receipt that fits the rule. The cases below change one field of it at a time, so
  // each refusal has a single cause.
  const Json receipt = {{"sha256", digest_}, {"persisted", true}, {"review_state", "pending"}};
  auto accepted = post(Answer::json(202, receipt));
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(*accepted, receipt);  // neither `trusted` nor `created` is asked for
  const auto seen = service_.requests_to("/v1/caches");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + kKey);
  EXPECT_EQ(seen[0].header("content-type"), "application/age");

  Json unknown_state = receipt;
  unknown_state["review_state"] = "queued";
  // Status 200 gets as far as the receipt check just as 202 did, so it is the unknown state that
  // is refused here.
  EXPECT_EQ(error_of(post(Answer::json(200, unknown_state))), "Bundle receipt did not match what was sent");
  Json not_persisted = receipt;
  not_persisted["persisted"] = false;
  EXPECT_EQ(error_of(post(Answer::json(200, not_persisted))), "Bundle receipt did not match what was sent");
}

TEST_F(EncryptedUpload, EveryFailureSpeaksWithTheDescriptionsWords) {
  struct Case {
    const char* name;
    Answer answer;
    std::string message;
  };
  // Two rows share status 429 and are told apart by the error field: "limit" gives the
  // description's daily message, "busy" a general one. The messages for "busy" and "signed_out"
  // are not part of kBundleLike. 8193 blanks are one byte over 8 KiB.
  const std::vector<Case> cases = {
      {"status", Answer::json(500, {}), "Bundle upload failed (HTTP 500); no receipt was received"},
      {"daily", Answer::json(429, {{"error", "limit"}}), "No more bundles today"},
      {"busy", Answer::json(429, {{"error", "busy"}}), "Quorvel is busy with other uploads. Try again in a minute."},
      {"signed_out", Answer::json(401, {}), "This device is not signed in any more. Sign in again."},
      {"too_large", Answer::text(200, std::string(8193, ' ')), "Bundle receipt exceeds 8 KiB"},
      {"interrupted", Answer::fail(Fault::drop_in_body, 200), "Bundle receipt was interrupted"},
      {"invalid", Answer::text(200, "stored"), "Bundle receipt is invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(post(c.answer)), c.message) << c.name;
}

TEST(UploadSize, TheLimitItselfIsSentOneMoreIsNot) {
  EXPECT_TRUE(check_upload_size(kBundleLike, 10));
  EXPECT_EQ(error_of(check_upload_size(kBundleLike, 11)), "Bundle exceeds 10 bytes");
  // The same function with the real description: 4 MiB exactly passes, one byte more gives that
  // description's own message.
  EXPECT_TRUE(check_upload_size(kSaveUpload, quorvel::collection::kMaxSaveBytes));
  EXPECT_EQ(error_of(check_upload_size(kSaveUpload, quorvel::collection::kMaxSaveBytes + 1)),
            "Collector save exceeds 4 MiB");
}

}  // namespace
