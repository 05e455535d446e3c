// The game-cache upload against the stand-in service, with real caches written into a game folder:
// what is sent is the bundle the cache status fingerprints, and every way it can fail has its own
// message.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/status_commands.hpp"
#include "collection/wdb.hpp"
#include "game/caches.hpp"
#include "net/digest.hpp"
#include "service/bech32.hpp"
#include "service/cache_upload.hpp"
#include "support/age_tool.hpp"
#include "support/cache_tests.hpp"
#include "support/scratch.hpp"
#include "support/service_world.hpp"
#include "support/upload_game_cache_fixture.hpp"

namespace {

using namespace quorvel::service;
using quorvel::collection::ByteString;
using quorvel::collection::Json;
using quorvel::test::Answer;
using quorvel::test::CaseName;
using quorvel::test::Fault;
using quorvel::test::ServiceWorld;
using quorvel::test::UploadGameCache;
namespace fs = std::filesystem;

// Ends the message when no reply came or the HTTP status was not one that brings a receipt.
// Failures of the receipt itself do not carry it, because by then one had begun to arrive.
const std::string kNoReceipt = "; no receipt was received";
// Expected for a 429 unless its JSON body has an error text with lower-case "busy" in it. The
// reply table gets this message even for "Busy" and for a plain-text body that reads busy.
const std::string kDaily = "You have sent the most cache uploads allowed for today. Try again tomorrow.";
const std::string kBusy = "Quorvel is busy with other uploads. Try again in a minute.";
// Shared by the replies that parse as JSON but fail a check: another digest, persisted not true,
// an unknown or absent review_state, or an array in place of an object.
const std::string kMismatch = "Cache receipt did not match what was sent";
// The digest is taken from the status command before the upload, and the bundle is built here
// straight from the files. The upload therefore has to agree with two results it did not produce
// itself.
TEST_F(UploadGameCache, SendsTheBundleTheStatusFingerprints) {
  put_every_cache();
  const std::string digest = status_digest();
  auto caches = quorvel::game::load_game_caches(root_, quorvel::platform::system_files());
  ASSERT_TRUE(caches) << caches.error();
  ASSERT_EQ(caches->size(), 4u);
  const std::string bundle = quorvel::game::cache_bundle(*caches);

  auto result = upload();
  ASSERT_TRUE(result) << result.error();
  // Only the requests to this path are looked at, and there must be exactly one before seen[0] may
  // be read.
  const auto seen = world_.service.requests_to("/v1/caches");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("content-type"), "application/age");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + world_.upload_key);
  // With a start position of 0, rfind can match only at index 0 and otherwise gives npos, so this
  // asks whether the body starts with the armour's first line.
  EXPECT_EQ(seen[0].body.rfind("-----BEGIN AGE ENCRYPTED FILE-----\n", 0), 0u);
  // The armoured text must use bare line feeds on every platform; one carriage return anywhere in
  // the body fails the test.
  EXPECT_EQ(seen[0].body.find('\r'), std::string::npos);
  // What the service decrypted with the age tool is the bundle, byte for byte.
  ASSERT_TRUE(seen[0].plaintext);
  EXPECT_EQ(*seen[0].plaintext, bundle);
  // The fingerprint covers the plaintext bundle, not the encrypted body, so a user can compare it
  // with the receipt whatever the encryption produced.
  EXPECT_EQ(quorvel::net::sha256_hex(bundle), digest);

  const Json receipt = Json::parse(*result);
  EXPECT_EQ(receipt["sha256"], digest);
  EXPECT_EQ(receipt["persisted"], true);
  EXPECT_EQ(receipt["review_state"], "pending");
  EXPECT_EQ(receipt["created"], true);
  // The returned text is the service's receipt printed with an indent of two, not a summary.
  // Parsing it and printing it again must give the same bytes.
  EXPECT_EQ(*result, receipt.dump(2));
  // The stand-in counts the records of each cache it received as the status counted them.
  const Json status = Json::parse(quorvel::app::game_cache_status(world_.context).value());
  // Without this size check an empty counts object would let the loop below pass without comparing
  // anything.
  ASSERT_EQ(status["counts"].size(), 4u);
  for (const auto& [kind, records] : status["counts"].items()) {
    EXPECT_EQ(receipt["counts"][kind]["records"], records) << kind;
  }

  // The same caches again: the service already had them, which is no failure.
  auto again = upload();
  ASSERT_TRUE(again) << again.error();
  // Only created tells a repeat from a first upload, and both come back as a success.
  EXPECT_EQ(Json::parse(*again)["created"], false);
}

TEST_F(UploadGameCache, OneCacheAloneIsSentAndTheCountsPassThroughUntouched) {
  put_record_cache("quest");
  const std::string digest = status_digest();
  // A scripted receipt skips the service's own decryption: the body goes to an identity of the test.
  const quorvel::test::AgeIdentity identity = quorvel::test::make_age_identity(world_.dir.path());
  // Replaces the recipient so that the test holds the matching identity and can decrypt the body
  // itself. The digest taken above stays valid, since it depends on the plaintext and not on who
  // can read it.
  world_.context.environment.set("QUORVEL_RECIPIENT", identity.recipient);
  const Json receipt = {{"counts", {{"quest", {{"new", 0}, {"records", 3}, {"zeta", Json::array({2, 1})}}}}},
                        {"created", true},
                        {"persisted", true},
                        {"review_state", "accepted"},
                        {"sha256", digest}};
  // The answer must be scripted before upload() runs, and it needs the true digest: a receipt with
  // any other sha256 is refused.
  world_.service.script("/v1/caches", Answer::json(200, receipt));
  auto result = upload();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, receipt.dump(2));
  // Checks the literal layout as well, so that the nesting and the two-space steps are pinned by
  // written-out text and not only by the printer's agreement with itself.
  EXPECT_NE(result->find("\"counts\": {\n    \"quest\": {\n      \"new\": 0,\n      \"records\": 3,"), std::string::npos);

  const auto seen = world_.service.requests_to("/v1/caches");
  ASSERT_EQ(seen.size(), 1u);
  // Decryption succeeds only if the body was encrypted to the recipient set above, so this also
  // proves that the setting was used.
  auto plaintext = quorvel::test::age_decrypt(identity, seen[0].body, world_.dir.path());
  ASSERT_TRUE(plaintext) << plaintext.error();
  EXPECT_EQ(quorvel::net::sha256_hex(*plaintext), digest);
  auto documents = quorvel::collection::decode_cache_bundle(*plaintext);
  ASSERT_TRUE(documents) << documents.error();
  EXPECT_EQ(documents->size(), 1u);
  // Decoding the bundle gives one document, quest, with the three records that were written to its
  // cache file.
  EXPECT_EQ((*documents)["quest"]["records"].size(), 3u);
}

TEST_F(UploadGameCache, ABundleTheReaderRefusesIsNeverSent) {
  // Record caches of a build outside the plausible range load, but the bundle reader refuses them.
  put_record_cache("quest", 59999);
  put_record_cache("creature", 59999);
  int encryptions = 0;
  // Keeps a copy of the real runner. The replacement below calls this copy; calling through
  // world_.context.encryption instead would make it call itself without end.
  const quorvel::net::EncryptionRunner runner = world_.context.encryption;
  // Counts each encryption and passes the job on. The lambda holds references to locals of this
  // test, so it must not be run after the test body ends.
  world_.context.encryption = [&](quorvel::net::EncryptionJob job) {
    ++encryptions;
    return runner(std::move(job));
  };
  EXPECT_EQ(upload().error(), "cache build is not plausible");
  // The refusal comes before the encryption step, not merely before the network, so no work is
  // spent on a bundle that cannot be sent.
  EXPECT_EQ(encryptions, 0);
  // Looks at requests to every path, which is stricter than counting the uploads alone.
  EXPECT_TRUE(world_.service.requests().empty());

  // The same world with a plausible build goes out, through the same runner.
  put_record_cache("quest");
  // Both caches have to be written again, because one left with build 59999 would still make the
  // reader refuse the bundle.
  put_record_cache("creature");
  ASSERT_TRUE(upload());
  // The counter was 0 after the refusal, so a value of 1 belongs wholly to this upload and shows
  // that the counting runner was really in place.
  EXPECT_EQ(encryptions, 1);
  EXPECT_EQ(uploads_seen(), 1u);
}

// The messages that come before anything is sent, each from one state of the world.
struct LocalCase {
  const char* name;
  // Breaks one thing in a world that is otherwise ready to upload. It gets the game folder too,
  // since some cases damage the cache files and others the settings or the sign-in.
  std::function<void(ServiceWorld&, const fs::path& root)> arrange;
  std::string message;
};

class UploadGameCacheLocal : public UploadGameCache, public ::testing::WithParamInterface<LocalCase> {};

// All caches are written first and the case's change is applied after them. The message can then
// come only from that change, and removing a file or folder has something to remove.
TEST_P(UploadGameCacheLocal, GivesItsMessageAndSendsNothing) {
  put_every_cache();
  GetParam().arrange(world_, root_);
  EXPECT_EQ(upload().error(), GetParam().message);
  // The count is also zero for the dropped connection, where the attempt is made but no upload is
  // recorded by the service.
  EXPECT_EQ(uploads_seen(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UploadGameCacheLocal,
    ::testing::Values(
        LocalCase{"signed_out", [](ServiceWorld& w, const fs::path&) { fs::remove(w.key_file()); },
                  "Sign in before uploading"},
        LocalCase{"sign_in_unreadable",
                  [](ServiceWorld& w, const fs::path&) {
                    // The byte 0xFF never occurs in UTF-8, so 64 plausible characters followed by
                    // it make a file that exists but is not text. That gives a different message
                    // from an absent file.
                    quorvel::test::write_file(w.key_file(), std::string(64, 'a') + "\xff");
                  },
                  "The saved sign-in could not be read"},
        LocalCase{"no_game_folder",
                  [](ServiceWorld& w, const fs::path& root) {
                    // The path lies inside the real game folder but does not exist, so the setting
                    // is present and wrong rather than absent.
                    w.context.environment.set("QUORVEL_GAME_ROOT", (root / "nowhere").string());
                  },
                  "QUORVEL_GAME_ROOT does not point at a game directory"},
        LocalCase{"no_cache_folder", [](ServiceWorld&, const fs::path& root) { fs::remove_all(root / "Cache"); },
                  "The game has no cache folder yet; play a little first"},
        LocalCase{"no_record_cache",
                  [](ServiceWorld&, const fs::path& root) {
                    // Empties the folder but leaves it standing. This separates "no caches yet"
                    // from the case above, where the whole Cache folder is gone.
                    for (const auto& entry : fs::directory_iterator(root / "Cache" / "WDB" / "enUS")) {
                      fs::remove(entry.path());
                    }
                  },
                  "No quest, creature, or object cache found yet"},
        LocalCase{"cache_of_another_kind",
                  [](ServiceWorld&, const fs::path& root) {
                    // Puts the creature cache's bytes under the quest cache's name. The kind is
                    // read from the content and must agree with the file name; a disagreement
                    // stops the whole upload even though the other caches are good.
                    const fs::path caches = root / "Cache" / "WDB" / "enUS";
                    quorvel::test::write_file(caches / "questcache.wdb",
                                              quorvel::test::read_file(caches / "creaturecache.wdb"));
                  },
                  "questcache.wdb is not a quest cache"},
        LocalCase{"invalid_api_base",
                  [](ServiceWorld& w, const fs::path&) { w.context.environment.set("QUORVEL_API_URL", "http://api.example"); },
                  "QUORVEL_API_URL must be an https URL"},
        LocalCase{"recipient_not_bech32",
                  [](ServiceWorld& w, const fs::path&) {
                    // One line feed after a good recipient is enough to refuse it, so the setting
                    // is not trimmed.
                    w.context.environment.set("QUORVEL_RECIPIENT", w.service.recipient() + "\n");
                  },
                  "bad key: invalid Bech32 encoding"},
        LocalCase{"recipient_of_another_kind",
                  [](ServiceWorld& w, const fs::path&) {
                    // This is well-formed Bech32 with 32 bytes of data, and only its prefix is
                    // "agf" where an age recipient has "age". It therefore passes the encoding
                    // check that stops the case above and fails on the prefix.
                    w.context.environment.set("QUORVEL_RECIPIENT", bech32_encode("agf", std::vector<std::uint8_t>(32, 7)));
                  },
                  "bad key: incorrect HRP"},
        LocalCase{"encryption_worker_ends",
                  [](ServiceWorld& w, const fs::path&) {
                    w.context.encryption = [](quorvel::net::EncryptionJob) -> quorvel::net::EncryptionResult {
                      // An exception thrown by the runner must not leave upload(); it has to come
                      // back as an ordinary error.
                      throw std::runtime_error("the worker ended");
                    };
                  },
                  "Encryption worker failed"},
        LocalCase{"network_client_fails",
                  [](ServiceWorld& w, const fs::path&) { w.context.http.network_starts = false; },
                  "Network client could not start"},
        LocalCase{"no_reply",
                  [](ServiceWorld& w, const fs::path&) {
                    // This address accepts the attempt but never answers, so the message gets the
                    // suffix about the receipt, unlike the failures found before the network is
                    // used.
                    w.context.environment.set("QUORVEL_API_URL", w.service.dropping_url());
                  },
                  "Quorvel could not be reached" + kNoReceipt}),
    CaseName());

TEST_F(UploadGameCache, NotSignedInAnyMoreLeavesTheKeyFile) {
  put_every_cache();
  world_.service.revoke(world_.upload_key);
  EXPECT_EQ(upload().error(), "This device is not signed in any more. Sign in again.");
  // A refused key is reported but not deleted: the file must still hold the same bytes after the
  // failure.
  EXPECT_EQ(quorvel::test::read_file(world_.key_file()), world_.upload_key);
  EXPECT_EQ(uploads_seen(), 1u);
}

// The service's answers, one scripted answer each. `receipt` builds the answer from the honest
// receipt of the bundle being sent.
struct ReplyCase {
  const char* name;
  // A function and not a finished answer, because the receipt needs the digest of caches that are
  // written only when the test runs, after the table has been built.
  std::function<Answer(const Json& receipt)> answer;
  std::string message;  // empty: accepted
};

// Joins the fixture to the table, so every row runs with a new world of its own.
class UploadGameCacheReply : public UploadGameCache, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UploadGameCacheReply, GivesItsMessage) {
  put_every_cache();
  // Holds just the three members the upload checks. Rows that pass it on unchanged show that
  // created and trusted may be absent.
  const Json receipt = {{"persisted", true}, {"review_state", "pending"}, {"sha256", status_digest()}};
  const Answer answer = GetParam().answer(receipt);
  // The answer is kept in a local because its body is needed again below, to work out the text
  // expected from an accepted receipt.
  world_.service.script("/v1/caches", answer);
  auto result = upload();
  if (GetParam().message.empty()) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json::parse(answer.body).dump(2));
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GetParam().message);
  }
  // One request in every row means that nothing is retried after a 429 or 500. The 307 row points
  // back to the same path, so following it would make this count 2.
  EXPECT_EQ(uploads_seen(), 1u);
}

// Works on a copy and leaves the honest receipt alone, so a row states only the member that
// differs.
Answer changed(const Json& receipt, const std::function<void(Json&)>& change, int status = 200) {
  Json copy = receipt;
  change(copy);
  return Answer::json(status, copy);
}

// The receipt with a padding member that makes its text exactly `size` bytes.
Answer of_size(const Json& receipt, std::size_t size, std::size_t piece_size = 0) {
  // The empty pad member goes in first so that its name, quotes and comma are measured too. With
  // the receipt used here the compact text is then 128 bytes, so a size of 8192 takes 8064 letters
  // and 8193 takes 8065. The size asked for must not be below that base, since the subtraction is
  // unsigned. The letter p needs no JSON escape, so each one adds exactly one byte.
  Json padded = receipt;
  padded["pad"] = "";
  padded["pad"] = std::string(size - padded.dump().size(), 'p');
  Answer answer = Answer::text(200, padded.dump());
  // An EXPECT and not an ASSERT, because GoogleTest's fatal checks cannot be used in a function
  // that returns a value.
  EXPECT_EQ(answer.body.size(), size);
  // Sent in pieces of 2000, 8192 bytes end with a piece of 192; in pieces of 4096, 8193 bytes end
  // with a single byte. The limit must therefore hold for the running total and not for one piece.
  answer.piece_size = piece_size;
  return answer;
}

// For 500 this gives "Cache upload failed (HTTP 500); no receipt was received".
std::string failed(int status) { return "Cache upload failed (HTTP " + std::to_string(status) + ")" + kNoReceipt; }

// Only 200 and 202 lead to a receipt; 201 and 204 are failures although they are success codes in
// HTTP. The 401 and 500 rows say "busy" in their bodies to show that this word matters for a 429
// alone.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadGameCacheReply,
    ::testing::Values(
        ReplyCase{"without_trusted_or_created", [](const Json& r) { return Answer::json(202, r); }, ""},
        ReplyCase{"accepted_state", [](const Json& r) { return changed(r, [](Json& j) { j["review_state"] = "accepted"; }); }, ""},
        ReplyCase{"rejected_state", [](const Json& r) { return changed(r, [](Json& j) { j["review_state"] = "rejected"; }); }, ""},
        ReplyCase{"trusted_true_is_not_asked",
                  [](const Json& r) { return changed(r, [](Json& j) { j["trusted"] = true; j["created"] = "x"; }); }, ""},
        ReplyCase{"exactly_8192", [](const Json& r) { return of_size(r, 8192); }, ""},
        ReplyCase{"exactly_8192_in_pieces", [](const Json& r) { return of_size(r, 8192, 2000); }, ""},
        ReplyCase{"bytes_8193", [](const Json& r) { return of_size(r, 8193); }, "Cache receipt exceeds 8 KiB"},
        ReplyCase{"bytes_8193_in_pieces", [](const Json& r) { return of_size(r, 8193, 4096); },
                  "Cache receipt exceeds 8 KiB"},
        ReplyCase{"interrupted", [](const Json&) { return Answer::fail(Fault::drop_in_body, 202); },
                  "Cache receipt was interrupted"},
        ReplyCase{"not_json", [](const Json&) { return Answer::text(200, "stored"); }, "Cache receipt is invalid"},
        ReplyCase{"empty", [](const Json&) { return Answer::text(202, ""); }, "Cache receipt is invalid"},
        ReplyCase{"digest_of_the_save",
                  [](const Json& r) {
                    // A correctly formed digest, but of another text, so only the comparison with
                    // what was sent can refuse it.
                    return changed(r, [](Json& j) { j["sha256"] = quorvel::net::sha256_hex("QuorvelDB = {}\n"); });
                  },
                  kMismatch},
        ReplyCase{"digest_upper_case",
                  [](const Json& r) {
                    return changed(r, [](Json& j) {
                      std::string digest = j["sha256"].get<std::string>();
                      // Turns a to f into capitals, so 'c' becomes 'C', and leaves the digits. The
                      // value stays the same number, yet it is refused because the digests are
                      // compared as text.
                      for (char& ch : digest) ch = static_cast<char>(ch >= 'a' && ch <= 'f' ? ch - 'a' + 'A' : ch);
                      j["sha256"] = digest;
                    });
                  },
                  kMismatch},
        ReplyCase{"digest_missing", [](const Json& r) { return changed(r, [](Json& j) { j.erase("sha256"); }); }, kMismatch},
        ReplyCase{"persisted_false", [](const Json& r) { return changed(r, [](Json& j) { j["persisted"] = false; }); },
                  kMismatch},
        ReplyCase{"persisted_missing", [](const Json& r) { return changed(r, [](Json& j) { j.erase("persisted"); }); },
                  kMismatch},
        ReplyCase{"state_capitalised",
                  [](const Json& r) { return changed(r, [](Json& j) { j["review_state"] = "Pending"; }); }, kMismatch},
        ReplyCase{"state_missing", [](const Json& r) { return changed(r, [](Json& j) { j.erase("review_state"); }); },
                  kMismatch},
        ReplyCase{"array", [](const Json& r) { return Answer::json(200, Json::array({r})); }, kMismatch},
        ReplyCase{"unauthorized", [](const Json&) { return Answer::json(401, {{"error", "busy"}}); },
                  "This device is not signed in any more. Sign in again."},
        ReplyCase{"busy", [](const Json&) { return Answer::json(429, {{"error", "uploads busy"}}); }, kBusy},
        ReplyCase{"busy_capitalised", [](const Json&) { return Answer::json(429, {{"error", "Busy"}}); }, kDaily},
        ReplyCase{"daily_limit", [](const Json&) { return Answer::json(429, {{"error", "daily limit reached"}}); }, kDaily},
        ReplyCase{"rate_limited_not_json", [](const Json&) { return Answer::text(429, "busy"); }, kDaily},
        ReplyCase{"created", [](const Json& r) { return Answer::json(201, r); }, failed(201)},
        ReplyCase{"no_content", [](const Json&) { return Answer::text(204, ""); }, failed(204)},
        ReplyCase{"redirect", [](const Json&) { return Answer::redirect(307, "/v1/caches"); }, failed(307)},
        ReplyCase{"server_error", [](const Json&) { return Answer::json(500, {{"error", "busy"}}); }, failed(500)}),
    CaseName());

TEST(CacheReceiptDisplay, FailuresOfThePrinterBecomeTheMessage) {
  // A printed text passes through unchanged, while any printer error is replaced by one fixed
  // message, so its own wording does not reach the user.
  EXPECT_EQ(cache_receipt_display_error(std::string("{}")).value(), "{}");
  EXPECT_EQ(cache_receipt_display_error(std::unexpected("invalid UTF-8")).error(),
            "Cache receipt could not be displayed");
  // A text that is not UTF-8 cannot be printed as JSON.
  auto printed = print_receipt(Json{{"review_state", "\xff"}});
  // The printer has to return the failure as a value; an exception from the JSON library would end
  // the test here.
  ASSERT_FALSE(printed);
  EXPECT_EQ(cache_receipt_display_error(printed).error(), "Cache receipt could not be displayed");
}

}  // namespace
