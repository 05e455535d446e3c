// The stand-in service answers every endpoint the way the real service does; later command tests
// rely on these answers, so they are pinned down here through the real client.

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sodium.h>

#include <string>

#include "service/age.hpp"
#include "net/client.hpp"
#include "net/digest.hpp"
#include "net/json_text.hpp"
#include "support/stand_in_service.hpp"

namespace {

using namespace quorvel::service;
using namespace quorvel::net;
using quorvel::collection::Json;
using quorvel::test::StandInService;

// Sends requests through the real HTTP client to a service object living in the same process, and
// checks the status and JSON that come back. Every fixture test has a service of its own, so keys,
// uploads and published files don't carry over between tests. Requests built by json_request,
// age_post or by hand get a key from signed_in where needed, then go through call, which folds the
// answer into an Outcome. Order counts within a test: a code is approved before a poll yields a
// key, and a save is uploaded before the contribution can list it.
struct Outcome {
  int status = 0;
  Json value;
};

// A failed send gives back a default Outcome. Its status 0 equals none of the expected codes, so
// the caller's own check fails too instead of reading a reply that isn't there.
Outcome call(HttpRequest request) {
  auto client = build_http_client({});
  EXPECT_TRUE(client);
  auto reply = client->send(std::move(request));
  EXPECT_TRUE(reply);
  if (!reply) return {};
  Outcome outcome;
  outcome.status = reply->status();
  auto body = read_body(*reply, 1 << 20);
  EXPECT_TRUE(body);
  // Text that isn't JSON is kept as a string with a prefix, so a failed comparison prints what the
  // service really sent.
  outcome.value = body ? read_json(*body).value_or(Json("(not JSON) " + *body)) : Json();
  return outcome;
}

// Works on a copy, so the caller's request stays without a key: DeviceSignInFlow sends the same
// `me` signed in and then bare to get the 401.
HttpRequest signed_in(HttpRequest request, const std::string& key) {
  request.upload_key = key;
  return request;
}

// Sends the ciphertext as given and encrypts nothing itself, which lets a test pass "not age" to
// reach the refusal.
HttpRequest age_post(const std::string& url, const std::string& key, const std::string& ciphertext) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = url;
  request.upload_key = key;
  request.content_type = "application/age";
  request.body = ciphertext;
  return request;
}

class StandIn : public ::testing::Test {
 protected:
  std::string api(const std::string& path) const { return service_.url() + path; }
  StandInService service_;
};

TEST(StandInLifetime, ListensOnceMadeSoThatAnUntouchedServiceStops) {
  // A service that no request ever reaches must still stop in its destructor; that needs the
  // server loop to run before the constructor returns.
  for (int i = 0; i < 20; ++i) {
    // Destroyed at the end of each pass without having had a request. Twenty passes, because a
    // race between the constructor and the server loop would show only now and then.
    StandInService service;
    EXPECT_TRUE(service.listening()) << "service " << i;
  }
  StandInService https(quorvel::test::StandInOptions{.https = true});
  EXPECT_TRUE(https.listening());
}

TEST_F(StandIn, DeviceSignInFlow) {
  Outcome start = call(json_request(api("/v1/devices/start"), {{"device_name", "Quorvel Uploader on box"}}));
  ASSERT_EQ(start.status, 201);
  std::string code = start.value["code"];
  std::string secret = start.value["device_secret"];
  EXPECT_EQ(code.size(), 9u);
  EXPECT_EQ(code[4], '-');
  EXPECT_EQ(code.find_first_of("01IO"), std::string::npos);
  EXPECT_EQ(secret.size(), 64u);

  Outcome pending = call(json_request(api("/v1/devices/poll"), {{"device_secret", secret}}));
  EXPECT_EQ(pending.status, 200);
  // Compares the whole object, so a key handed out before the approval would fail here as an extra
  // field.
  EXPECT_EQ(pending.value, Json({{"status", "pending"}}));

  service_.approve(code, "Thrall");
  Outcome approved = call(json_request(api("/v1/devices/poll"), {{"device_secret", secret}}));
  EXPECT_EQ(approved.status, 200);
  EXPECT_EQ(approved.value["status"], "approved");
  EXPECT_EQ(approved.value["name"], "Thrall");
  std::string key = approved.value["upload_key"];
  EXPECT_EQ(key.size(), 64u);

  HttpRequest me;
  me.url = api("/v1/devices/me");
  EXPECT_EQ(call(signed_in(me, key)).value, Json({{"name", "Thrall"}}));
  EXPECT_EQ(call(me).status, 401);
  service_.revoke(key);
  EXPECT_EQ(call(signed_in(me, key)).status, 401);

  // The code was already approved, so the 410 shows that expiry wins over approval. A secret of 64
  // letters that was never issued gets the same 410.
  service_.expire(code);
  EXPECT_EQ(call(json_request(api("/v1/devices/poll"), {{"device_secret", secret}})).status, 410);
  EXPECT_EQ(call(json_request(api("/v1/devices/poll"), {{"device_secret", std::string(64, 'a')}})).status, 410);
  EXPECT_EQ(call(json_request(api("/v1/devices/start"), {{"name", "x"}})).status, 400);
}

TEST_F(StandIn, UploadsOfEveryKindGetHonestReceipts) {
  std::string key = service_.sign_in();
  std::string save = "QuorvelDB = {}";
  auto upload = call(age_post(api("/v1/uploads"), key, encrypt_to_recipient(save, service_.recipient()).value()));
  EXPECT_EQ(upload.status, 202);
  // The hash is that of the save before encryption, so the service has to decrypt the upload to
  // give the right receipt.
  EXPECT_EQ(upload.value, Json({{"created", true}, {"persisted", true}, {"review_state", "pending"},
                                {"sha256", sha256_hex(save)}, {"trusted", false}}));

  std::string bundle = "quorvel-wdb-1 bundle";
  auto cache = call(age_post(api("/v1/caches"), key, encrypt_to_recipient(bundle, service_.recipient()).value()));
  EXPECT_EQ(cache.status, 202);
  EXPECT_EQ(cache.value["sha256"], sha256_hex(bundle));
  EXPECT_EQ(cache.value["review_state"], "pending");

  // A combat-log part is the Base64 text of the gzip of the chunk; its receipt names the chunk.
  std::string chunk = "1/2 18:00:00.000  SPELL_DAMAGE,Player-1-0000000A,\"a1b2c3d4e5f6\"\n";
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  // Sized for the worst case, then cut to the length the compressor returns; otherwise the unused
  // zero bytes would be encoded as part of the gzip.
  std::string gz(libdeflate_gzip_compress_bound(compressor, chunk.size()), '\0');
  gz.resize(libdeflate_gzip_compress(compressor, chunk.data(), chunk.size(), gz.data(), gz.size()));
  libdeflate_free_compressor(compressor);
  // The encoded length counts the closing NUL that sodium writes: 3 bytes need 5, four characters
  // and the NUL. pop_back below drops it so that it isn't encrypted with the text.
  std::string base64(sodium_base64_encoded_len(gz.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(base64.data(), base64.size(), reinterpret_cast<const unsigned char*>(gz.data()), gz.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  base64.pop_back();
  auto part = call(age_post(api("/v1/combat-logs"), key, encrypt_to_recipient(base64, service_.recipient()).value()));
  EXPECT_EQ(part.status, 202);
  EXPECT_EQ(part.value, Json({{"created", true}, {"persisted", true}, {"sha256", sha256_hex(chunk)}}));

  // Refusals: no key, wrong type, not for this recipient.
  EXPECT_EQ(call(age_post(api("/v1/uploads"), "", "x")).status, 401);
  // Key and save are the ones accepted above, so only the content type can cause the 415.
  HttpRequest wrong_type = age_post(api("/v1/uploads"), key, encrypt_to_recipient(save, service_.recipient()).value());
  wrong_type.content_type = "text/plain";
  EXPECT_EQ(call(wrong_type).status, 415);
  EXPECT_EQ(call(age_post(api("/v1/uploads"), key, "not age")).status, 400);

  auto received = service_.requests_to("/v1/caches");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].plaintext.value_or(""), bundle);
}

TEST_F(StandIn, FeedbackContributionAndPreview) {
  std::string key = service_.sign_in();
  EXPECT_EQ(call(signed_in(json_request(api("/v1/feedback/client"), {{"message", "hi"}}), key)).status, 201);
  Outcome no_message = call(signed_in(json_request(api("/v1/feedback/client"), {{"text", "hi"}}), key));
  EXPECT_EQ(no_message.status, 400);
  EXPECT_TRUE(no_message.value["error"].is_string());
  EXPECT_EQ(call(json_request(api("/v1/feedback/client"), {{"message", "hi"}})).status, 401);

  std::string save = "QuorvelDB = {1}";
  // The answer isn't checked here, but the upload is needed: it is the one that totals counts and
  // whose hash is looked up below.
  call(age_post(api("/v1/uploads"), key, encrypt_to_recipient(save, service_.recipient()).value()));
  HttpRequest contribution;
  contribution.url = api("/v1/my/contribution");
  contribution.query = {{"upload", sha256_hex(save)}};
  Outcome totals = call(signed_in(contribution, key));
  EXPECT_EQ(totals.status, 200);
  EXPECT_EQ(totals.value["totals"]["uploads"], 1);
  EXPECT_TRUE(totals.value["uploads"].contains(sha256_hex(save)));
  EXPECT_TRUE(totals.value["rank"]["lifetime"]["standing"]["rank"].is_number_unsigned());
  // Replaces the whole contribution rather than merging into it: totals and uploads are gone from
  // the next answer.
  service_.set_contribution({{"rank", nullptr}});
  EXPECT_EQ(call(signed_in(contribution, key)).value, Json({{"rank", nullptr}}));
  EXPECT_EQ(call(contribution).status, 401);

  Outcome first = call(signed_in(json_request(api("/v1/my/preview"), {{"install", "abc"}}), key));
  EXPECT_EQ(first.value, Json({{"lastSeq", nullptr}}));
  service_.set_last_seq("abc", 20);
  EXPECT_EQ(call(signed_in(json_request(api("/v1/my/preview"), {{"install", "abc"}}), key)).value,
            Json({{"lastSeq", 20}}));
  // With key lists the same endpoint answers with counts instead of lastSeq. Each count is a
  // list's length: npcs {1, 2} gives 2, quests {5} gives 1, an empty list 0.
  Json keys = {{"bosses", Json::array()}, {"install", "abc"}, {"npcs", {1, 2}}, {"objects", Json::array()},
               {"quests", {5}}, {"zones", {"Elwynn Forest"}}};
  Outcome counts = call(signed_in(json_request(api("/v1/my/preview"), keys), key));
  EXPECT_EQ(counts.value["forYou"], Json({{"bosses", 0}, {"npcs", 2}, {"objects", 0}, {"quests", 1}, {"zones", 1}}));
  EXPECT_EQ(counts.value["toQuorvel"]["npcs"], 2);
}

TEST_F(StandIn, AddonReleaseDownloads) {
  HttpRequest latest;
  latest.url = api("/downloads/quorvel-collector/latest.json");
  EXPECT_EQ(call(latest).status, 404);
  service_.publish_addon("1.4.0", {{"QuorvelCollector.toc", "## Version: 1.4.0\n"}, {"QuorvelCollector.lua", "-- code"}});
  Outcome manifest = call(latest);
  EXPECT_EQ(manifest.status, 200);
  EXPECT_EQ(manifest.value["version"], "1.4.0");
  ASSERT_EQ(manifest.value["files"].size(), 2u);
  // Files keep the order they were published in; sorted by name, the .lua file would come first.
  EXPECT_EQ(manifest.value["files"][1], Json({{"name", "QuorvelCollector.lua"}, {"sha256", sha256_hex("-- code")}}));

  // Goes to the client directly, because call would turn this plain text into a "(not JSON)"
  // string.
  auto client = build_http_client({});
  HttpRequest file;
  file.url = api("/downloads/quorvel-collector/1.4.0/QuorvelCollector.lua");
  auto reply = client->send(file);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 200);
  EXPECT_EQ(read_body(*reply, 100).value_or(""), "-- code");
  file.url = api("/downloads/quorvel-collector/1.4.0/Other.lua");
  EXPECT_EQ(call(file).status, 404);
}

}  // namespace
