#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/identity.hpp"
#include "service/feedback.hpp"
#include "support/scratch.hpp"
#include "support/service_world.hpp"

namespace {

using namespace quorvel::service;
using quorvel::collection::Json;
using quorvel::test::Answer;
using quorvel::test::Fault;
using quorvel::test::ServiceWorld;
using quorvel::test::write_file;

// Sixty-four hex digits in mixed case. Feedback passes them on as they are, without lowering them,
// and the body test would show a change of case.
const std::string kUpload = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";

// The system's name in the feedback's context, written out here so that the program's own value is
// checked against it.
#ifdef _WIN32
const std::string kOs = "windows";
#else
const std::string kOs = "linux";
#endif

// Repeats a piece of several bytes, which the std::string fill constructor cannot do; needed for
// characters outside ASCII.
std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

class Feedback : public ::testing::Test {
 protected:
  void SetUp() override { world_.sign_in(); }

  std::expected<std::string, std::string> send(std::string_view message, std::optional<std::string> upload = std::nullopt,
                                               std::optional<std::string> build = std::nullopt) {
    return send_feedback(world_.context, message, upload, build);
  }

  void set_api(std::string url) { world_.context.environment.set("QUORVEL_API_URL", std::move(url)); }

  ServiceWorld world_;
};

TEST_F(Feedback, SendsTheTrimmedMessageWithItsContextExactToTheByte) {
  // U+00A0 and U+3000 around the text are white space too; inside it everything stays.
  auto sent = send("\xc2\xa0 \t\nThe \"quest\" giver\\ is\tmissing.\n\xe3\x80\x80", kUpload, "11.2.0");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, "Thank you, sent.");

  auto seen = world_.service.requests_to("/v1/feedback/client");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + world_.upload_key);
  // The keys are sorted, so the order is fixed and the text can be compared whole. The tab and the
  // quotes inside the message survive as JSON escapes, while the line break before the closing
  // white space is trimmed away.
  EXPECT_EQ(seen[0].body,
            R"({"context":{"client":")" + std::string(quorvel::platform::kVersion) + R"(","game_build":"11.2.0","os":")" + kOs + R"(","upload":")" + kUpload +
                R"("},"message":"The \"quest\" giver\\ is\tmissing."})");
}

TEST_F(Feedback, LeavesOutUploadAndBuildThatDoNotFit) {
  ASSERT_TRUE(send("Hello"));
  // Absent values are sent as null and their keys stay in the context, so the body has the same
  // shape with and without them.
  EXPECT_EQ(world_.service.requests_to("/v1/feedback/client").back().body,
            R"({"context":{"client":")" + std::string(quorvel::platform::kVersion) +
                R"(","game_build":null,"os":")" + kOs + R"(","upload":null},"message":"Hello"})");

  // An upload is kept when it is 64 hex digits. One digit less or more, or a "g" among them, turns
  // it into null without an error.
  const struct {
    std::optional<std::string> upload;
    bool kept;
  } uploads[] = {
      {kUpload, true}, {std::string(64, 'f'), true}, {kUpload.substr(1), false}, {kUpload + "0", false},
      {kUpload.substr(1) + "g", false}, {"", false}, {std::nullopt, false},
  };
  for (const auto& row : uploads) {
    // Builds the request without sending it, so the table needs no round trip for its rows.
    Json context = feedback_request("m", row.upload, std::nullopt)["context"];
    EXPECT_EQ(context["upload"], row.kept ? Json(*row.upload) : Json()) << row.upload.value_or("(absent)");
  }

  // Digits and dots, 1 to 16 of them, are the whole rule: "..." passes though it is no version,
  // and " 11" is dropped because nothing is trimmed here.
  const struct {
    std::optional<std::string> build;
    bool kept;
  } builds[] = {
      {"11.2.0", true}, {"1", true}, {"...", true}, {std::string(16, '9'), true}, {std::string(17, '9'), false},
      {"", false}, {"11.2a", false}, {"11,2", false}, {" 11", false}, {std::nullopt, false},
  };
  for (const auto& row : builds) {
    Json context = feedback_request("m", std::nullopt, row.build)["context"];
    EXPECT_EQ(context["game_build"], row.kept ? Json(*row.build) : Json()) << row.build.value_or("(absent)");
  }
}

TEST_F(Feedback, CountsCharactersNotBytes) {
  const std::string thousand = repeat("\xc3\xa9", 1000);  // 2,000 bytes
  // The two blanks and the line break are trimmed before the count. 1,000 characters remain and
  // pass, though they take 2,000 bytes.
  ASSERT_TRUE(send("  " + thousand + "\n"));
  EXPECT_EQ(Json::parse(world_.service.requests_to("/v1/feedback/client").back().body)["message"], thousand);
  EXPECT_EQ(send(thousand + "x").error(), "Messages are limited to 1,000 characters.");
  // Each of these takes four bytes in UTF-8 but counts as one character, so 1,001 of them are one
  // too many.
  EXPECT_EQ(send(repeat("\xf0\x9f\x98\x80", 1001)).error(), "Messages are limited to 1,000 characters.");
  // Still the one request from the first send: messages that are too long are stopped before the
  // service is asked.
  EXPECT_EQ(world_.service.requests_to("/v1/feedback/client").size(), 1u);
}

TEST_F(Feedback, BlankMessagesAreRefused) {
  // The last entry is U+00A0, U+2028 and U+3000, which count as white space too, so nothing is
  // left after trimming.
  for (const std::string& blank : {std::string(), std::string(" \t\r\n"), std::string("\xc2\xa0\xe2\x80\xa8\xe3\x80\x80")}) {
    EXPECT_EQ(send(blank).error(), "Write a message first.");
  }
  EXPECT_TRUE(world_.service.requests_to("/v1/feedback/client").empty());
}

struct ReplyCase {
  Answer answer;
  std::expected<std::string, std::string> expected;
};

TEST_F(Feedback, EveryReplyOfTheService) {
  // Status 201 is success whatever the body is: 9,000 bytes, plain text or cut off halfway. A 401
  // has a fixed message. Otherwise an "error" that is a string is shown word for word, even when
  // empty and even with status 200; a number, an array or plain text falls back to the status
  // code.
  const std::vector<ReplyCase> cases = {
      {Answer::json(201, {{"id", "1"}}), "Thank you, sent."},
      {Answer::text(201, std::string(9000, 'x')), "Thank you, sent."},
      {Answer::text(201, "created"), "Thank you, sent."},
      {Answer::fail(Fault::drop_in_body, 201), "Thank you, sent."},
      {Answer::json(401, {{"error", "unauthorized"}}), std::unexpected("This device is not signed in any more. Sign in again.")},
      {Answer::json(429, {{"error", "Slow down, please."}}), std::unexpected("Slow down, please.")},
      {Answer::json(200, {{"error", ""}}), std::unexpected("")},
      {Answer::json(200, {{"ok", true}}), std::unexpected("Sending failed (HTTP 200).")},
      {Answer::json(500, {{"error", 5}}), std::unexpected("Sending failed (HTTP 500).")},
      {Answer::json(400, Json::array({"error"})), std::unexpected("Sending failed (HTTP 400).")},
      {Answer::text(502, "Bad gateway"), std::unexpected("Sending failed (HTTP 502).")},
      {Answer::redirect(302, "/elsewhere"), std::unexpected("Sending failed (HTTP 302).")},
  };
  for (const auto& row : cases) {
    world_.service.script("/v1/feedback/client", row.answer);
    EXPECT_EQ(send("Hello"), row.expected) << row.answer.status << " " << row.answer.body.substr(0, 40);
  }
  // The refused key stays: only the sign-in check forgets it.
  EXPECT_EQ(quorvel::test::read_file(world_.key_file()), world_.upload_key);
}

TEST_F(Feedback, EveryMessageBeforeTheService) {
  set_api("http://api.example");
  EXPECT_EQ(send("Hello").error(), "QUORVEL_API_URL must be an https URL");
  // The message is checked before the settings, the sign-in before the message.
  EXPECT_EQ(send("   ").error(), "Write a message first.");
  // This address accepts the settings check and then fails in transit, which gives a message that
  // says the text was not sent.
  set_api(world_.service.dropping_url());
  EXPECT_EQ(send("Hello").error(), "Quorvel could not be reached; the message was not sent.");
  set_api(world_.service.url());
  world_.context.http.network_starts = false;
  EXPECT_EQ(send("Hello").error(), "Network client could not start");
  world_.context.http.network_starts = true;
  // Text that is not a key counts as not signed in. The message is empty as well, and the sign-in
  // error wins, which proves that the sign-in is checked first.
  write_file(world_.key_file(), "not a key");
  EXPECT_EQ(send("").error(), "Sign in before sending feedback");
  // A byte that is not UTF-8 makes the file unreadable, which is reported differently from a
  // missing sign-in.
  write_file(world_.key_file(), std::string(64, 'a') + "\xff");
  EXPECT_EQ(send("Hello").error(), "The saved sign-in could not be read");
  world_.context.set_data_folder(std::nullopt);
  EXPECT_EQ(send_feedback(world_.context, "Hello", std::nullopt, std::nullopt).error(),
            "App data folder is unavailable");
  EXPECT_TRUE(world_.service.requests_to("/v1/feedback/client").empty());
}

TEST(FeedbackService, TheHonestServiceRefusesARevokedKey) {
  ServiceWorld world;
  world.sign_in();
  world.service.revoke(world.upload_key);
  EXPECT_EQ(send_feedback(world.context, "Hello", std::nullopt, std::nullopt).error(),
            "This device is not signed in any more. Sign in again.");
}

}  // namespace
