#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/age.hpp"
#include "service/bech32.hpp"
#include "net/digest.hpp"
#include "net/command_context.hpp"
#include "service/upload.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"
#include "support/service_world.hpp"

namespace {

using namespace quorvel::service;
using namespace quorvel::net;
using quorvel::collection::Json;
using quorvel::test::Answer;
using quorvel::test::Fault;
using quorvel::test::ServiceWorld;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The save most tests send. The upload does not look at its syntax, as the tests that send no text
// or only the letter x show; what matters is that its exact bytes give the digest in the receipt.
const std::string kSave = "QuorvelDB = {\n  [\"version\"] = 4,\n}\n";
// Ends the messages for a lost connection and for an unexpected status. Messages about a receipt
// that arrived but was refused do not have it.
const std::string kNoReceipt = "; no receipt was received";

Json honest_receipt(const std::string& text) {
  return {{"created", true}, {"persisted", true}, {"review_state", "pending"}, {"sha256", sha256_hex(text)},
          {"trusted", false}};
}

// Base of both parameterised suites below, so their rows start signed in as well.
class UploadSavedVariables : public ::testing::Test {
 protected:
  // Without a saved key every upload would stop at "Sign in before uploading". Tests of that state
  // use a plain ServiceWorld instead of this fixture.
  void SetUp() override { world_.sign_in(); }

  // Counts the requests that reached the upload path, whether or not they were answered with
  // success. Zero therefore means that the refusal was made on the device.
  std::size_t uploads_seen() const { return world_.service.requests_to("/v1/uploads").size(); }

  // GoogleTest makes a new fixture object for each test, so a revoked key or a changed setting
  // does not carry over to the next one.
  ServiceWorld world_;
};

TEST_F(UploadSavedVariables, SendsTheEncryptedSaveAndReturnsTheHonestReceipt) {
  auto result = upload_saved_variables(world_.context, kSave);
  ASSERT_TRUE(result) << result.error();

  auto seen = world_.service.requests_to("/v1/uploads");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("content-type"), "application/age");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + world_.upload_key);
  // The version is written out here, so a change of the product string that is sent needs the same
  // change in this line.
  EXPECT_EQ(seen[0].header("user-agent"), "QuorvelUploader/0.16.0");
  // Searching backwards from position 0 can match only at the start, which makes this a test for
  // the armour's first line.
  EXPECT_EQ(seen[0].body.rfind("-----BEGIN AGE ENCRYPTED FILE-----\n", 0), 0u);
  // The plaintext is optional, and the fatal check stops the test before the next line reads
  // through an empty one.
  ASSERT_TRUE(seen[0].plaintext);
  EXPECT_EQ(*seen[0].plaintext, kSave);

  Json receipt = Json::parse(*result);
  EXPECT_EQ(receipt, honest_receipt(kSave));
  // Equality as JSON ignores layout, so the text is compared too: the result must be the receipt
  // printed with an indent of two.
  EXPECT_EQ(*result, receipt.dump(2));

  // The same file again: the service already had it.
  auto again = upload_saved_variables(world_.context, kSave);
  ASSERT_TRUE(again) << again.error();
  // A repeat differs only in created being false, and it still counts as a success.
  EXPECT_EQ(Json::parse(*again)["created"], false);
}

TEST_F(UploadSavedVariables, EmptyAndFullSizeSavesAreSent) {
  auto empty = upload_saved_variables(world_.context, "");
  ASSERT_TRUE(empty) << empty.error();
  // The digest is written out and not worked out with sha256_hex, so this expectation does not
  // lean on the helper used in the rest of the file.
  EXPECT_EQ(Json::parse(*empty)["sha256"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // The limit is inclusive: exactly kMaxSaveBytes is sent, and the next test shows that one byte
  // more is refused.
  std::string full(quorvel::collection::kMaxSaveBytes, 'x');
  auto sent = upload_saved_variables(world_.context, full);
  ASSERT_TRUE(sent) << sent.error();
  auto seen = world_.service.requests_to("/v1/uploads");
  ASSERT_EQ(seen.size(), 2u);
  // The && keeps an absent plaintext from being read. Comparing inside EXPECT_TRUE also means that
  // a mismatch does not print two texts of 4 MiB each.
  EXPECT_TRUE(seen[1].plaintext && *seen[1].plaintext == full);
}

TEST_F(UploadSavedVariables, OversizeSaveIsRefusedBeforeAnyRequest) {
  // One byte over the limit is refused in full; the save is not cut down to fit.
  EXPECT_EQ(upload_saved_variables(world_.context, std::string(quorvel::collection::kMaxSaveBytes + 1, 'x')).error(),
            "Collector save exceeds 4 MiB");
  EXPECT_EQ(uploads_seen(), 0u);
}

// Uses a world that has not signed in. The first call breaks two rules at once, no key and a save
// that is too large, and the sign-in message has to win.
TEST(UploadSavedVariablesSignIn, SignInIsCheckedFirst) {
  ServiceWorld world;
  EXPECT_EQ(upload_saved_variables(world.context, std::string(quorvel::collection::kMaxSaveBytes + 1, 'x')).error(),
            "Sign in before uploading");
  // Readable text that does not have the form of a key counts as not being signed in, so the user
  // gets the same advice as with no file.
  quorvel::test::write_file(world.key_file(), "not a key");
  EXPECT_EQ(upload_saved_variables(world.context, kSave).error(), "Sign in before uploading");
  // The byte 0xFF cannot occur in UTF-8, so this file fails as unreadable, which has its own
  // message.
  quorvel::test::write_file(world.key_file(), std::string(64, 'a') + "\xff");
  EXPECT_EQ(upload_saved_variables(world.context, kSave).error(), "The saved sign-in could not be read");
  // With no data folder there is no place to look for a key, and that is reported apart from a key
  // that is not there.
  world.context.set_data_folder(std::nullopt);
  EXPECT_EQ(upload_saved_variables(world.context, kSave).error(), "App data folder is unavailable");
  // Covers all four calls above and every path of the service, not only the uploads.
  EXPECT_TRUE(world.service.requests().empty());
}

// Breaks one setting at a time and puts it back before the next. Each message can then be traced
// to one cause, and the upload at the end proves that nothing was left broken.
TEST_F(UploadSavedVariables, SettingsThatFailPassTheirMessages) {
  auto& environment = world_.context.environment;
  environment.set("QUORVEL_API_URL", "http://api.example");
  EXPECT_EQ(upload_saved_variables(world_.context, kSave).error(), "QUORVEL_API_URL must be an https URL");
  // Has to be put back before the recipient is tried, because the address is checked first and its
  // message would hide the next one.
  environment.set("QUORVEL_API_URL", world_.service.url());

  // A line feed after a good recipient is not trimmed away, so the encoding is refused.
  environment.set("QUORVEL_RECIPIENT", world_.service.recipient() + "\n");
  EXPECT_EQ(upload_saved_variables(world_.context, kSave).error(), "bad key: invalid Bech32 encoding");
  std::vector<std::uint8_t> key(32, 7);
  // The encoding is good and the data has 32 bytes, but the prefix is "agf" where age uses "age".
  // This reaches the prefix check, which the case above never gets to.
  environment.set("QUORVEL_RECIPIENT", bech32_encode("agf", key));
  EXPECT_EQ(upload_saved_variables(world_.context, kSave).error(), "bad key: incorrect HRP");
  environment.set("QUORVEL_RECIPIENT", world_.service.recipient());

  // A worker that ends abnormally instead of giving the encryption's result.
  const quorvel::net::EncryptionRunner runner = world_.context.encryption;
  world_.context.encryption = [](quorvel::net::EncryptionJob) -> quorvel::net::EncryptionResult {
    // The upload has to catch this and return it as an error, so that a failing worker does not
    // bring down the caller.
    throw std::runtime_error("the worker ended");
  };
  EXPECT_EQ(upload_saved_variables(world_.context, kSave).error(), "Encryption worker failed");
  world_.context.encryption = runner;

  world_.context.http.network_starts = false;
  EXPECT_EQ(upload_saved_variables(world_.context, kSave).error(), "Network client could not start");
  world_.context.http.network_starts = true;
  // Counts over all the failures above, so none of them reached the upload path.
  EXPECT_EQ(uploads_seen(), 0u);
  // Every setting back as it was: the upload goes through.
  EXPECT_TRUE(upload_saved_variables(world_.context, kSave));
}

TEST_F(UploadSavedVariables, TheAddressIsResolvedBeforeAnythingIsEncrypted) {
  auto& environment = world_.context.environment;
  // Both settings are bad on purpose. Which message comes back then tells which of them was looked
  // at first.
  environment.set("QUORVEL_API_URL", "ftp://x");
  environment.set("QUORVEL_RECIPIENT", "not-a-key");
  int runs = 0;
  world_.context.encryption = [&runs, runner = world_.context.encryption](EncryptionJob job) {
    ++runs;
    runner(std::move(job));
  };
  EXPECT_EQ(upload_saved_variables(world_.context, kSave).error(), "QUORVEL_API_URL must be an https URL");
  EXPECT_EQ(runs, 0);
  // With the address mended, the recipient is what the encryption refuses.
  environment.set("QUORVEL_API_URL", world_.service.url());
  EXPECT_EQ(upload_saved_variables(world_.context, kSave).error(), "bad key: invalid Bech32 encoding");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(uploads_seen(), 0u);
}

// Three ways to get no reply, a dropped connection, a silent server and a refused certificate, all
// end in the same message.
TEST_F(UploadSavedVariables, NoReplyMessages) {
  const std::string unreachable = "Quorvel could not be reached" + kNoReceipt;
  auto& environment = world_.context.environment;
  environment.set("QUORVEL_API_URL", world_.service.dropping_url());
  EXPECT_EQ(upload_saved_variables(world_.context, kSave).error(), unreachable);
  environment.set("QUORVEL_API_URL", world_.service.url());

  // Shortens the wait so that the silent server is given up on quickly. It also applies to every
  // later request until the options are reset.
  world_.context.http.base_time_limit = 700ms;
  // No status line ever arrives, so this counts as unreachable. A stall after the headers is
  // reported as an interrupted receipt instead.
  world_.service.script("/v1/uploads", Answer::fail(Fault::stall_before_headers));
  EXPECT_EQ(upload_saved_variables(world_.context, kSave).error(), unreachable);
  // Resets all the network options to their defaults, not just the time limit.
  world_.context.http = {};

  // The skip leaves the test at this point. The two cases above have already run and their
  // failures would still be reported.
  if (quorvel::test::under_wine()) GTEST_SKIP() << "Wine's Schannel takes any certificate";
  quorvel::test::StandInService https(quorvel::test::StandInOptions{.https = true});
  environment.set("QUORVEL_API_URL", https.url());
  EXPECT_EQ(upload_saved_variables(world_.context, kSave).error(), unreachable);
  // The connection has to fail while it is being set up, before any request goes out, so the
  // upload key in the authorization header is not handed over.
  EXPECT_TRUE(https.requests().empty());
}

TEST_F(UploadSavedVariables, NotSignedInAnyMoreLeavesTheKeyFile) {
  // The key is withdrawn only at the service, so the device still looks signed in and learns of it
  // from the reply.
  world_.service.revoke(world_.upload_key);
  EXPECT_EQ(upload_saved_variables(world_.context, kSave).error(), "This device is not signed in any more. Sign in again.");
  // The stored key must stay byte for byte as it was; the upload reports the refusal and leaves
  // signing in again to the user.
  EXPECT_EQ(quorvel::test::read_file(world_.key_file()), world_.upload_key);
}

struct StatusCase {
  const char* name;
  // A finished answer is enough here, because none of these replies depends on the digest of the
  // save.
  Answer answer;
  std::string message;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// type. Failures then show the case's name and not the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class UploadStatus : public UploadSavedVariables, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(UploadStatus, GivesItsMessage) {
  const StatusCase& c = GetParam();
  world_.service.script("/v1/uploads", c.answer);
  EXPECT_EQ(upload_saved_variables(world_.context, kSave).error(), c.message);
  // One request in each row shows that a 429 is not retried. The 301, 302 and 307 rows point back
  // to the same path, so following them would raise the count to 2.
  EXPECT_EQ(uploads_seen(), 1u);
}

// The fallback for a 429. Any body that does not give a readable error text with "busy" in it ends
// here, including a number, an array, an empty body and one that breaks off.
const std::string kDaily = "You have sent the most uploads allowed for today. Try again tomorrow.";
// Needs lower-case "busy" somewhere in the error text, so "uploads busy, retry" matches and "Busy"
// does not.
const std::string kBusy = "Quorvel is busy with other uploads. Try again in a minute.";

// For 204 this gives "Upload failed (HTTP 204); no receipt was received".
std::string failed(int status) { return "Upload failed (HTTP " + std::to_string(status) + ")" + kNoReceipt; }

// The bodies of the 401 and 500 rows say "busy" to prove that the status decides first. The
// oversized row is 9025 bytes long, more than the 8192 allowed for a receipt, and gets the daily
// message although its error text says busy.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadStatus,
    ::testing::Values(
        StatusCase{"unauthorized", Answer::json(401, {{"error", "busy"}}),
                   "This device is not signed in any more. Sign in again."},
        StatusCase{"busy", Answer::json(429, {{"error", "busy"}}), kBusy},
        StatusCase{"busy_inside_text", Answer::json(429, {{"error", "uploads busy, retry"}}), kBusy},
        StatusCase{"busy_capitalised", Answer::json(429, {{"error", "Busy"}}), kDaily},
        StatusCase{"daily_limit", Answer::json(429, {{"error", "daily limit reached"}}), kDaily},
        StatusCase{"error_number", Answer::json(429, {{"error", 1}}), kDaily},
        StatusCase{"array_reply", Answer::json(429, Json::array({"busy"})), kDaily},
        StatusCase{"empty_reply", Answer::text(429, ""), kDaily},
        StatusCase{"not_json", Answer::text(429, "busy"), kDaily},
        StatusCase{"oversized_reply", Answer::text(429, "{\"error\":\"busy\",\"pad\":\"" + std::string(9000, 'x') + "\"}"),
                   kDaily},
        StatusCase{"interrupted_reply", Answer::fail(Fault::drop_in_body, 429), kDaily},
        StatusCase{"server_error", Answer::json(500, {{"error", "busy"}}), failed(500)},
        StatusCase{"unavailable", Answer::text(503, ""), failed(503)},
        StatusCase{"created", Answer::json(201, {}), failed(201)},
        StatusCase{"no_content", Answer::text(204, ""), failed(204)},
        StatusCase{"moved", Answer::redirect(301, "/v1/uploads"), failed(301)},
        StatusCase{"found", Answer::redirect(302, "/v1/uploads"), failed(302)},
        StatusCase{"temporary_redirect", Answer::redirect(307, "/v1/uploads"), failed(307)},
        StatusCase{"bad_request", Answer::json(400, {}), failed(400)},
        StatusCase{"not_found", Answer::json(404, {}), failed(404)}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct ReceiptCase {
  const char* name;
  // Changes the honest receipt of kSave.
  std::function<void(Json&)> change;
  // A flag is enough, because every refused row gives the same message.
  bool accepted;
};

void PrintTo(const ReceiptCase& c, std::ostream* os) { *os << c.name; }

class UploadReceipt : public UploadSavedVariables, public ::testing::WithParamInterface<ReceiptCase> {};

// Each row runs twice, since 200 and 202 both bring a receipt and must be held to the same checks.
TEST_P(UploadReceipt, EveryMemberIsChecked) {
  const ReceiptCase& c = GetParam();
  Json receipt = honest_receipt(kSave);
  c.change(receipt);
  for (int status : {200, 202}) {
    world_.service.script("/v1/uploads", Answer::json(status, receipt));
    auto result = upload_saved_variables(world_.context, kSave);
    if (c.accepted) {
      ASSERT_TRUE(result) << result.error();
      // An accepted receipt is returned whole, so members the upload does not know, such as zeta
      // and alpha, have to appear in the text too.
      EXPECT_EQ(*result, receipt.dump(2));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "Upload receipt did not match the source or stored review state");
    }
  }
}

std::string upper(std::string text) {
  for (char& ch : text) {
    // Only the hex letters change, 'c' to 'C' for example; digits stay as they are. The digest
    // still names the same value, and the row expects a refusal because the comparison is exact.
    if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return text;
}

// Here trusted must be present and false, and created must be a boolean, though either value will
// do. Types count as well: the text "true" is not accepted for persisted. An array or null is
// sound JSON, so it gets the mismatch message and not the one for an invalid receipt.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadReceipt,
    ::testing::Values(
        ReceiptCase{"honest", [](Json&) {}, true},
        ReceiptCase{"created_false", [](Json& r) { r["created"] = false; }, true},
        ReceiptCase{"accepted_state", [](Json& r) { r["review_state"] = "accepted"; }, true},
        ReceiptCase{"rejected_state", [](Json& r) { r["review_state"] = "rejected"; }, true},
        ReceiptCase{"extra_members_sorted",
                    [](Json& r) { r["zeta"] = {{"b", 1}, {"a", Json::array()}}; r["alpha"] = Json::object(); }, true},
        ReceiptCase{"digest_upper_case", [](Json& r) { r["sha256"] = upper(r["sha256"].get<std::string>()); }, false},
        ReceiptCase{"digest_of_other_text", [](Json& r) { r["sha256"] = sha256_hex("other"); }, false},
        ReceiptCase{"digest_missing", [](Json& r) { r.erase("sha256"); }, false},
        ReceiptCase{"persisted_missing", [](Json& r) { r.erase("persisted"); }, false},
        ReceiptCase{"persisted_false", [](Json& r) { r["persisted"] = false; }, false},
        ReceiptCase{"persisted_text", [](Json& r) { r["persisted"] = "true"; }, false},
        ReceiptCase{"trusted_true", [](Json& r) { r["trusted"] = true; }, false},
        ReceiptCase{"trusted_missing", [](Json& r) { r.erase("trusted"); }, false},
        ReceiptCase{"state_capitalised", [](Json& r) { r["review_state"] = "Pending"; }, false},
        ReceiptCase{"state_unknown", [](Json& r) { r["review_state"] = "queued"; }, false},
        ReceiptCase{"state_missing", [](Json& r) { r.erase("review_state"); }, false},
        ReceiptCase{"created_missing", [](Json& r) { r.erase("created"); }, false},
        ReceiptCase{"created_number", [](Json& r) { r["created"] = 1; }, false},
        ReceiptCase{"array", [](Json& r) { r = Json::array({r}); }, false},
        ReceiptCase{"null", [](Json& r) { r = nullptr; }, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A receipt of exactly `size` bytes: the honest one with a padding member.
std::string receipt_of_size(std::size_t size) {
  // Measures the receipt with an empty pad member, so the member's own name and quotes are
  // included, and then fills the rest. The compact text is 159 bytes, so 8192 needs 8033 letters
  // and 8193 needs 8034. A size below 159 must not be asked for, as the subtraction is unsigned.
  Json receipt = honest_receipt(kSave);
  receipt["pad"] = "";
  std::size_t base = receipt.dump().size();
  receipt["pad"] = std::string(size - base, 'p');
  std::string text = receipt.dump();
  // Guards the tests at the limit: if the printed form ever changed its length, this would fail
  // here and not as a puzzling result one byte off.
  EXPECT_EQ(text.size(), size);
  return text;
}

TEST_F(UploadSavedVariables, ReceiptBodyMessages) {
  struct BodyCase {
    const char* name;
    Answer answer;
    std::string message;  // empty: accepted
  };
  Answer at_limit_in_pieces = Answer::text(200, receipt_of_size(8192));
  // The body comes as four pieces of 2000 bytes and one of 192, so a receipt at the limit must be
  // put together from several reads.
  at_limit_in_pieces.piece_size = 2000;
  Answer over_in_pieces = Answer::text(200, receipt_of_size(8193));
  // The pieces are 4096, 4096 and 1 byte. Only the last byte crosses the limit, so the total has
  // to be checked after every piece.
  over_in_pieces.piece_size = 4096;
  // The last row holds two complete JSON values. It is invalid because the whole body must be one
  // document, not just start with one.
  const std::vector<BodyCase> cases = {
      {"exactly_8192", Answer::text(200, receipt_of_size(8192)), ""},
      {"exactly_8192_in_pieces", at_limit_in_pieces, ""},
      {"bytes_8193", Answer::text(200, receipt_of_size(8193)), "Upload receipt exceeds 8 KiB"},
      {"bytes_8193_in_pieces", over_in_pieces, "Upload receipt exceeds 8 KiB"},
      {"dropped", Answer::fail(Fault::drop_in_body, 202), "Upload receipt was interrupted"},
      {"not_json", Answer::text(200, "stored"), "Upload receipt is invalid"},
      {"empty", Answer::text(202, ""), "Upload receipt is invalid"},
      {"two_documents", Answer::text(200, "{} {}"), "Upload receipt is invalid"},
  };
  for (const auto& c : cases) {
    world_.service.script("/v1/uploads", c.answer);
    auto result = upload_saved_variables(world_.context, kSave);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the check fails, so error() is read only when
      // there is an error.
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      // A fatal check leaves the whole test, so the rows after a wrongly accepted one are not run.
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.message) << c.name;
    }
  }
  // Set only after the loop, so the short limit does not touch the rows above. It needs no reset,
  // as this is the last upload on this world.
  world_.context.http.base_time_limit = 700ms;
  // The status and headers arrive and then the body stops. A time-out at this point gives the
  // receipt's message and not "could not be reached".
  world_.service.script("/v1/uploads", Answer::fail(Fault::stall_in_body, 200));
  auto stalled = upload_saved_variables(world_.context, kSave);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "Upload receipt was interrupted");
}

TEST(UploadReceiptDisplay, FailuresOfThePrinterBecomeTheMessage) {
  EXPECT_EQ(upload_receipt_display_error(std::string("{}")).value(), "{}");
  // The printer's own wording is dropped in favour of one fixed message.
  EXPECT_EQ(upload_receipt_display_error(std::unexpected("invalid UTF-8")).error(),
            "Upload receipt could not be displayed");
  // A text that is not UTF-8 cannot be printed as JSON.
  auto printed = print_receipt(Json{{"sha256", "\xff"}});
  ASSERT_FALSE(printed);
  EXPECT_EQ(upload_receipt_display_error(printed).error(), "Upload receipt could not be displayed");
  // Members come out sorted by name although b was given first, and empty containers stay on one
  // line. Receipt texts are compared byte for byte elsewhere, so this layout must hold.
  EXPECT_EQ(print_receipt(Json{{"b", Json::array()}, {"a", Json::object()}}).value(),
            "{\n  \"a\": {},\n  \"b\": []\n}");
}

}  // namespace
