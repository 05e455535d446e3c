// The combat-log upload against the stand-in service, which decrypts every part with the real
// `age`; each part is also decoded here through the system's `base64` and `gzip`.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "collection/combat_log.hpp"
#include "net/digest.hpp"
#include "net/settings.hpp"
#include "service/bech32.hpp"
#include "service/combat_log_upload.hpp"
#include "service/pseudonym.hpp"
#include "support/combat_log_writer.hpp"
#include "support/faulty_files.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"
#include "support/service_world.hpp"
#include "support/system_gzip.hpp"
#include "support/upload_combat_log_fixture.hpp"

namespace quorvel::service {
namespace {

namespace fs = std::filesystem;
using collection::Json;
using test::Answer;
using test::CombatLogWriter;
using test::Fault;
using test::ReceivedRequest;
using test::ServiceWorld;
using test::TempFolder;
using namespace std::chrono_literals;
using namespace combat_log_test;

// Starts with its own separator, so it can be appended straight after a closing bracket or a plain
// sentence, as failed() and the unreachable-service check do.
const std::string kNoReceipt = "; no receipt was received";
// Expected for a 429 unless its JSON error is exactly "service busy": "Busy" with a capital or a
// body that is not JSON still counts as the daily limit.
const std::string kDaily = "You have sent the most combat logs allowed for today. Try again tomorrow.";
const std::string kBusy = "Quorvel is busy with other uploads. Try again in a minute.";
// For a 200 or 202 whose body cannot be taken in whole as JSON: broken off, empty, longer than
// 8192 bytes or plain text. A body that parses but says the wrong thing gives kMismatch instead.
const std::string kInterrupted = "Combat log receipt was interrupted";
const std::string kMismatch = "Combat log receipt did not match what was sent";

// The message for statuses with no wording of their own. 201 and 204 belong here too, since only
// 200 and 202 are taken as carrying a receipt.
std::string failed(int status) { return "Combat log upload failed (HTTP " + std::to_string(status) + ")" + kNoReceipt; }

// Lines of other players' fights and of places: nothing of the player's own.
std::string nothing_to_send(std::size_t lines) {
  // Even indices give a zone change and odd ones another player's hit, so 2000 lines hold 1000 of
  // each, and the header makes 2001 in the file.
  std::string log(CombatLogWriter::kHeader);
  for (std::size_t i = 0; i < lines; ++i) {
    log += i % 2 == 0 ? "4/12 21:00:01.000  ZONE_CHANGE,1429,\"Elwynn Forest\",0\n"
                      : "4/12 21:00:02.000  SPELL_DAMAGE,Player-4395-0AAAAAAA,\"Bob-Stitches\",0x548,0x0,"
                        "Creature-0-5250-0-12-448-00004A1B2C,\"Kobold\",0x10a48,0x0,133,\"Fireball\",0x4\n";
  }
  return log;
}

// Lines of the player's own fights whose spell names are random letters, which barely compress.
std::string hard_to_compress(std::size_t lines) {
  // Starts without a header, because the text is meant to be appended to a log that already has
  // one.
  std::string log;
  // A fixed seed makes the text the same on every run, so the compressed sizes measured from it
  // are repeatable.
  std::uint64_t state = 7;
  for (std::size_t i = 0; i < lines; ++i) {
    log += "4/12 21:30:00.000  SPELL_DAMAGE,Player-4395-01C5EEA9,\"Aly-Stitches\",0x511,0x0,"
           "Creature-0-5250-0-12-448-00004A1B2C,\"Kobold\",0x10a48,0x0,133,\"";
    for (int c = 0; c < 200; ++c) {
      // Unsigned arithmetic wraps modulo 2^64 by definition, which this generator relies on.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // The shift leaves the top five bits, 0 to 31, and the remainder folds 26 to 31 back onto a
      // to f. For example 31 becomes 5 and gives 'f'. The slight bias does not matter for
      // defeating the compressor.
      log += static_cast<char>('a' + (state >> 59) % 26);
    }
    log += "\",0x4\n";
  }
  return log;
}

// The plain chunk of a part the service received and decrypted.
std::string unpack(const ReceivedRequest& part) {
  // An ASSERT cannot be used in a function that returns a value, so a part that was not decrypted
  // is recorded as a failure here and then read as empty text, without touching the empty
  // optional.
  EXPECT_TRUE(part.plaintext);
  return part.plaintext ? test::decode_part_with_system_tools(*part.plaintext) : std::string();
}

// Digests by the system tool, so that the expected pseudonyms do not depend on the hashing code of
// the program itself.
std::string sha256sum(const std::string& bytes) {
  const TempFolder folder;
  test::write_file(folder / "input", bytes);
  const test::ProcessResult run = test::run_process({"sha256sum", test::tool_path(folder / "input")});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // The tool prints the digest first and the file name after it; 32 bytes in hexadecimal are the
  // first 64 characters.
  return run.output.substr(0, 64);
}

// A file module whose opening of the log ends the way a failing worker does.
class ThrowingFiles final : public platform::Files {
 public:
  std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> open_for_reading(const fs::path& path,
                                                                                      platform::Links links) override {
    // Throws where an error code would be the ordinary way to fail: an error code stands for an
    // unreadable log, while the exception has to surface as a failed worker. Files with another
    // name still open normally.
    if (path.filename() == kName) throw std::runtime_error("the worker ended");
    return real_.open_for_reading(path, links);
  }
  std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> open_for_appending(
      const fs::path& path, platform::FileAccess access) override {
    return real_.open_for_appending(path, access);
  }
  std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> create_beside(const fs::path& target,
                                                                                   platform::FileAccess access,
                                                                                   fs::path& created) override {
    return real_.create_beside(target, access, created);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override { return real_.rename(from, to); }
  std::error_code remove(const fs::path& path) override { return real_.remove(path); }
  void flush_folder(const fs::path& folder) override { real_.flush_folder(folder); }
  std::expected<platform::FileInfo, std::error_code> status(const fs::path& path, platform::Links links) override {
    return real_.status(path, links);
  }
  std::expected<fs::path, std::error_code> canonical(const fs::path& path) override { return real_.canonical(path); }
  std::expected<std::vector<platform::FolderEntry>, std::error_code> list_folder(const fs::path& folder) override {
    return real_.list_folder(folder);
  }

 private:
  // A reference to the shared system module, not a copy, so this wrapper owns nothing and can be
  // dropped once the context no longer points at it.
  platform::Files& real_ = platform::system_files();
};

TEST_F(UploadCombatLog, SendsEveryPartEncryptedAndDecodableToItsChunkWithEveryIdentityPseudonymised) {
  CombatLogWriter writer;
  const std::string log = writer.text(300 * 1024);
  put_log(log);
  // 300 KiB over 96 KiB chunks is a little more than three, so there are first, middle and last
  // parts to look at.
  const CombatLogLimits limits{.chunk_bytes = 96 * 1024};
  const Split expected = split(log, limits.chunk_bytes);
  ASSERT_GE(expected.chunks.size(), 3u);

  auto result = upload(limits);
  ASSERT_TRUE(result) << result.error();
  // The arguments are the parts new to the service, the split and the parts sent. On a first
  // upload the two numbers are equal.
  EXPECT_EQ(*result, summary(expected.chunks.size(), expected, expected.chunks.size()));

  // The pseudonym is rebuilt by hand in two steps: the salt and the upload key are hashed to a
  // per-user key, then that key, a bar and the player's id are hashed and the first 12 digits
  // kept. A change to either step in the program breaks this test, and would also change the text
  // of parts already stored.
  const std::string user_key = sha256sum(std::string(net::kPseudonymSalt) + world_.upload_key);
  const std::string me = "Player-x-" + sha256sum(user_key + "|" + std::string(CombatLogWriter::kPlayer)).substr(0, 12);
  const auto seen = parts_seen();
  // Must be an ASSERT, as the loop uses the same index for both lists.
  ASSERT_EQ(seen.size(), expected.chunks.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].header("content-type"), "application/age");
    EXPECT_EQ(seen[i].header("authorization"), "Bearer " + world_.upload_key);
    EXPECT_EQ(seen[i].body.rfind("-----BEGIN AGE ENCRYPTED FILE-----\n", 0), 0u);
    EXPECT_EQ(seen[i].body.find('\r'), std::string::npos);
    ASSERT_TRUE(seen[i].plaintext) << i;
    const std::string chunk = unpack(seen[i]);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two chunks of up to 96 KiB.
    EXPECT_TRUE(chunk == expected.chunks[i]) << i;
    // The header is repeated at the top of each chunk, not just the first, so a part can be read
    // without the others.
    EXPECT_EQ(chunk.rfind(CombatLogWriter::kHeader, 0), 0u) << i;
    EXPECT_NE(chunk.find(me), std::string::npos) << i;
    for (std::string_view identity : {CombatLogWriter::kPlayer, CombatLogWriter::kPlayerName, CombatLogWriter::kPet,
                                      CombatLogWriter::kPetName, CombatLogWriter::kOtherName}) {
      EXPECT_EQ(chunk.find(identity), std::string::npos) << i << ": " << identity;
    }
    // An ASSERT, unlike the checks above, so that one leaked unit ends the test instead of
    // reporting the whole list.
    for (const auto& unit : writer.creatures()) ASSERT_EQ(chunk.find(unit), std::string::npos) << unit;
    for (const auto& unit : writer.other_players()) ASSERT_EQ(chunk.find(unit), std::string::npos) << unit;
  }

  // The same log again under the same sign-in: the same parts, which the service already has.
  auto again = upload(limits);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, summary(0, expected, expected.chunks.size()));
  const auto both = parts_seen();
  ASSERT_EQ(both.size(), 2 * seen.size());
  // The second upload's requests follow the first's, hence the offset. The decoded text is
  // compared and not the bodies, because age encrypts with a fresh file key each time and equal
  // chunks give different ciphertext.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(unpack(both[seen.size() + i]) == expected.chunks[i]) << i;
  expect_no_parts_left();
}

TEST_F(UploadCombatLog, PartsPastTheMemoryBoundGoThroughAPrivateFileThatIsRemovedAfterwards) {
  const std::string log = CombatLogWriter().text(200 * 1024);
  put_log(log);
  // A memory bound of zero means that even the first part is past it, so a small log is enough to
  // reach the file.
  const CombatLogLimits limits{.chunk_bytes = 64 * 1024, .parts_in_memory_bytes = 0};
  const Split expected = split(log, limits.chunk_bytes);
  auto result = upload(limits);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, summary(expected.chunks.size(), expected, expected.chunks.size()));
  const auto seen = parts_seen();
  ASSERT_EQ(seen.size(), expected.chunks.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(unpack(seen[i]) == expected.chunks[i]) << i;
  expect_no_parts_left();

  // Also when a part fails half-way.
  world_.service.script("/v1/combat-logs", Answer::usual());
  world_.service.script("/v1/combat-logs", Answer::json(500, {}));
  EXPECT_EQ(upload(limits).error(), failed(500));
  expect_no_parts_left();
}

TEST_F(UploadCombatLog, AFortyMebibyteLogGivesTwoPartsAndAFailureOnTheSecondKeepsTheFirstStored) {
  const std::string log = CombatLogWriter().text(std::uint64_t{40} << 20);
  put_log(log);
  // No chunk size is given, so this runs with the default limits, and the count below depends on
  // them.
  const Split expected = split(log);
  ASSERT_EQ(expected.chunks.size(), 2u);

  world_.service.script("/v1/combat-logs", Answer::usual());
  // The status line says 202 but the body breaks off, so the sender cannot know whether the part
  // was kept and must report an interruption, not success.
  world_.service.script("/v1/combat-logs", Answer::fail(Fault::drop_in_body, 202));
  EXPECT_EQ(upload().error(), kInterrupted);
  auto seen = parts_seen();
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_TRUE(seen[0].plaintext);
  EXPECT_TRUE(unpack(seen[0]) == expected.chunks[0]);

  // Sent again: the service had the first part already and takes the second as new.
  auto again = upload();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, summary(1, expected, 2));
  seen = parts_seen();
  // Two requests from each upload; index 3 is the second part of the second one.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(unpack(seen[3]) == expected.chunks[1]);
}

TEST_F(UploadCombatLog, WhenTheSecondOfThreePartsFailsTheThirdIsNeverSent) {
  const std::string log = CombatLogWriter().text(200 * 1024);
  put_log(log);
  const CombatLogLimits limits{.chunk_bytes = 64 * 1024};
  const Split expected = split(log, limits.chunk_bytes);
  ASSERT_EQ(expected.chunks.size(), 3u);
  world_.service.script("/v1/combat-logs", Answer::usual());
  world_.service.script("/v1/combat-logs", Answer::json(503, {}));
  EXPECT_EQ(upload(limits).error(), failed(503));
  // The accepted part and the refused one. A third request would mean that sending went on after
  // the failure.
  EXPECT_EQ(parts_seen().size(), 2u);
  auto again = upload(limits);
  ASSERT_TRUE(again) << again.error();
  // Two are new out of three sent: the first part was stored by the failed upload, the second and
  // third were not.
  EXPECT_EQ(*again, summary(2, expected, 3));
}

TEST_F(UploadCombatLog, ALogWithNothingOfThePlayersOwnSendsNothingAndNeedsNoRecipient) {
  const std::string log = nothing_to_send(2000);
  put_log(log);
  // Small chunks: several are handed over before the end shows that none counts.
  const CombatLogLimits limits{.chunk_bytes = 16 * 1024, .parts_in_memory_bytes = 0};
  const Split expected = split(log, limits.chunk_bytes);
  // Lines do pass the filter, so what stops the sending is that none of them is the player's own,
  // not that the chunks are empty.
  ASSERT_GT(expected.counts.lines_written, 0u);
  const std::string answer = summary(0, expected, 0);
  // Spelled out once in full to pin the reply's format: 2001 lines read, 1000 counted as written,
  // no parts.
  EXPECT_EQ(answer, R"({"created":0,"lines":1000,"name":")" + kName + R"(","of":2001,"parts":0})");

  EXPECT_EQ(upload(limits).value(), answer);
  // The same kind of value is an error when there is something to send, so an unchanged answer
  // shows that the recipient was not looked at. The network client that cannot start shows the
  // same for the connection.
  world_.context.environment.set("QUORVEL_RECIPIENT", "not a recipient");
  EXPECT_EQ(upload(limits).value(), answer);
  world_.context.http.network_starts = false;
  EXPECT_EQ(upload(limits).value(), answer);
  EXPECT_TRUE(parts_seen().empty());
  expect_no_parts_left();

  // The API base is resolved all the same.
  world_.context.environment.set("QUORVEL_API_URL", "http://api.example");
  EXPECT_EQ(upload(limits).error(), "QUORVEL_API_URL must be an https URL");
}

TEST_F(UploadCombatLog, SettingsThatFailPassTheirMessagesAndSendNothing) {
  put_log(CombatLogWriter().text(20 * 1024));
  auto& environment = world_.context.environment;
  // A trailing space is not trimmed; it makes the otherwise valid recipient fail as Bech32.
  environment.set("QUORVEL_RECIPIENT", world_.service.recipient() + " ");
  EXPECT_EQ(upload().error(), "bad key: invalid Bech32 encoding");
  // Correctly encoded and 32 bytes long, so that the prefix, "agf" in place of "age", is the one
  // thing wrong with it.
  environment.set("QUORVEL_RECIPIENT", bech32_encode("agf", std::vector<std::uint8_t>(32, 7)));
  EXPECT_EQ(upload().error(), "bad key: incorrect HRP");
  environment.set("QUORVEL_RECIPIENT", world_.service.recipient());

  // Plain http is refused for localhost as well.
  environment.set("QUORVEL_API_URL", "http://localhost");
  EXPECT_EQ(upload().error(), "QUORVEL_API_URL must be an https URL");
  // Each setting is put back before the next is broken, otherwise the earlier error could hide the
  // one under test.
  environment.set("QUORVEL_API_URL", world_.service.url());

  world_.context.http.network_starts = false;
  EXPECT_EQ(upload().error(), "Network client could not start");
  world_.context.http.network_starts = true;

  // Lives only in this test, so the context's pointer is saved and put back as soon as the upload
  // has returned.
  ThrowingFiles throwing;
  platform::Files* files = world_.context.files;
  world_.context.files = &throwing;
  EXPECT_EQ(upload().error(), "Encryption worker failed");
  world_.context.files = files;

  environment.set("QUORVEL_API_URL", world_.service.dropping_url());
  EXPECT_EQ(upload().error(), "Quorvel could not be reached" + kNoReceipt);
  environment.set("QUORVEL_API_URL", world_.service.url());
  EXPECT_TRUE(parts_seen().empty());
  // A success at the end shows that everything was restored and that the failures left nothing
  // behind to block a later upload.
  EXPECT_TRUE(upload());
}

TEST_F(UploadCombatLog, APartTooLargeStopsTheWholeLogBeforeAnyRequest) {
  const std::string log = CombatLogWriter().text(150 * 1024) + hard_to_compress(600);
  put_log(log);
  const std::size_t chunk_limit = 64 * 1024;
  const Split expected = split(log, chunk_limit);
  std::vector<std::size_t> sizes;
  // Measures the compressed base64 text of each chunk, which is the size that part_text_bytes
  // limits, not the chunk or the encrypted body.
  for (const auto& chunk : expected.chunks) sizes.push_back(collection::gzip_base64(collection::as_bytes(chunk))->size());
  ASSERT_GE(sizes.size(), 4u);
  const std::size_t largest = *std::max_element(sizes.begin(), sizes.end());
  // The ordinary text comes first and compresses well, the random letters later. If parts went out
  // as they were prepared, the first would reach the service before the large one was found.
  ASSERT_LT(sizes.front(), largest);  // the first part fits whenever the largest does not

  // One byte below the largest text, so just the chunks of that size are over the bound.
  EXPECT_EQ(upload({.chunk_bytes = chunk_limit, .part_text_bytes = largest - 1}).error(),
            "This combat log is too large to send");
  EXPECT_TRUE(parts_seen().empty());
  expect_no_parts_left();
  // A text of exactly the bound is sent.
  auto sent = upload({.chunk_bytes = chunk_limit, .part_text_bytes = largest});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(parts_seen().size(), sizes.size());
  // 16 MiB, that is 16 * 1024 * 1024, pinned as a plain number so that a change to it is noticed.
  EXPECT_EQ(kCombatLogUpload.size_limit, 16777216u);
}

TEST_F(UploadCombatLog, TheLogMustBeAReadableRegularFile) {
  const std::string unreadable = "This combat log could not be read";
  EXPECT_EQ(upload().error(), unreadable);  // no such file
  // A folder with the log's name: the path exists, but it is not a regular file.
  fs::create_directories(root_ / "Logs" / kName);
  EXPECT_EQ(upload().error(), unreadable);
}

TEST_F(UploadCombatLog, AReadErrorWinsOverAFailedPart) {
  const std::string log = CombatLogWriter().text(200 * 1024);
  put_log(log);
  const CombatLogLimits limits{.chunk_bytes = 32 * 1024};
  test::FaultyFiles faulty;
  world_.context.files = &faulty;
  // With 32 KiB chunks, 150 KiB is room for several to be handed over before the read fails.
  faulty.fail_reads_after(150 * 1024);
  EXPECT_EQ(upload(limits).error(), "This combat log could not be read");
  // The first chunks fail to encrypt long before the read breaks off.
  world_.context.environment.set("QUORVEL_RECIPIENT", "age1nope");
  // Armed afresh for this upload, which now has two errors to choose from; the read error must win
  // although the bad recipient fails first.
  faulty.fail_reads_after(150 * 1024);
  EXPECT_EQ(upload(limits).error(), "This combat log could not be read");
  EXPECT_TRUE(parts_seen().empty());
  world_.context.files = &platform::system_files();
  // The same recipient with files that read properly gives its own message, which proves that the
  // upload above really did have both errors.
  EXPECT_EQ(upload(limits).error(), "bad key: invalid Bech32 encoding");
  expect_no_parts_left();
}

TEST_F(UploadCombatLog, TheGameRunningHoldsTheLogBack) {
  put_log(CombatLogWriter().text(20 * 1024));
  // Together with the lower-case "wow.exe" used in the order test, this shows that case is
  // ignored. The names below show that the whole name must match, not its beginning.
  world_.context.set_running({"Wow.exe"});
  EXPECT_EQ(upload().error(), "The game is running; combat logs go when it closes");
  world_.context.set_running({"wow.exe.bak", "WowClassic.exe"});
  EXPECT_TRUE(upload());
}

TEST_F(UploadCombatLog, ThePreparationRunsOnTheContextsOwnEncryptionRunner) {
  const std::string log = CombatLogWriter().text(200 * 1024);
  put_log(log);
  const CombatLogLimits limits{.chunk_bytes = 64 * 1024};
  const Split expected = split(log, limits.chunk_bytes);
  // A copy, because the context's runner is replaced by a wrapper that still has to call the
  // original.
  const net::EncryptionRunner pool = world_.context.encryption;
  int jobs = 0;
  world_.context.encryption = [&](net::EncryptionJob job) {
    // Counted when the job is handed over, outside the job itself. The wrapper captures by
    // reference, so it must not be called after this test ends.
    ++jobs;
    pool(std::move(job));
  };
  auto result = upload(limits);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, summary(expected.chunks.size(), expected, expected.chunks.size()));
  // The whole log is one job, however many parts it gives.
  EXPECT_EQ(jobs, 1);
  ASSERT_EQ(parts_seen().size(), expected.chunks.size());

  // Runners that give no parts: the worker's message, and nothing more is sent or kept.
  const std::vector<std::pair<std::string, net::EncryptionRunner>> failing = {
      {"a worker that ends abnormally", [](net::EncryptionJob) { throw std::runtime_error("the worker ended"); }},
      {"a runner that never runs the job", [](net::EncryptionJob) {}},
  };
  for (const auto& [what, runner] : failing) {
    SCOPED_TRACE(what);
    world_.context.encryption = runner;
    EXPECT_EQ(upload(limits).error(), "Encryption worker failed");
    // Still the count from the successful upload above, so neither runner led to a request.
    EXPECT_EQ(parts_seen().size(), expected.chunks.size());
    expect_no_parts_left();
  }
}

TEST_F(UploadCombatLog, NoGameRootPassesItsMessage) {
  world_.context.environment.set("QUORVEL_GAME_ROOT", (world_.dir / "nowhere").string());
  EXPECT_EQ(upload().error(), "QUORVEL_GAME_ROOT does not point at a game directory");
}

TEST(UploadCombatLogOrder, TheNameIsCheckedFirstAndTheSignInBeforeTheGame) {
  ServiceWorld world;
  // The game runs and nobody is signed in from the start, so each message below shows which check
  // comes first among several that would fail.
  world.context.set_running({"wow.exe"});
  // Covers a space, both path separators, an extra dot, wrong case in the prefix and the
  // extension, missing pieces and a path in front.
  for (const std::string name : {"WoWCombatLog-a b.txt", "WoWCombatLog-a\\b.txt", "WoWCombatLog-a/b.txt",
                                 "WoWCombatLog-..txt", "wowcombatlog-1.txt", "WoWCombatLog-1.TXT", "WoWCombatLog-",
                                 "WoWCombatLog.txt", "WoWCombatLog-tx", "../WoWCombatLog-1.txt", ""}) {
    EXPECT_EQ(upload_combat_log(world.context, name).error(), "That is not a combat log") << name;
  }
  // Nothing between the hyphen and the extension is still a valid name, so the check moves on to
  // the sign-in.
  EXPECT_EQ(upload_combat_log(world.context, "WoWCombatLog-.txt").error(), "Sign in before uploading");
  // The byte 0xff never occurs in valid UTF-8. A damaged key file gets a message different from
  // that of a missing one.
  test::write_file(world.key_file(), std::string(64, 'a') + "\xff");
  EXPECT_EQ(upload_combat_log(world.context, kName).error(), "The saved sign-in could not be read");
  world.sign_in();
  EXPECT_EQ(upload_combat_log(world.context, kName).error(),
            "The game is running; combat logs go when it closes");
  EXPECT_TRUE(world.service.requests_to("/v1/combat-logs").empty());
}

struct AnswerCase {
  // Also becomes the end of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  // The answer to the log's one part, given the part's digest.
  std::function<Answer(const std::string& digest)> answer;
  std::string message;  // empty: accepted
  // Looked at only when the message is empty.
  std::uint64_t created = 0;
};

// GoogleTest finds this through the type's namespace; without it a failing case would be shown as
// raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the existing fixture, so the table cases share its set-up and helpers.
class UploadCombatLogAnswer : public UploadCombatLog, public ::testing::WithParamInterface<AnswerCase> {};

std::string receipt_of_size(const std::string& digest, std::size_t size) {
  Json receipt = {{"persisted", true}, {"sha256", digest}, {"pad", ""}};
  // Measured with an empty pad; each 'p' then adds exactly one byte, as it needs no escaping.
  // Written compactly with a 64-digit digest the base is 103 bytes, so 8192 takes 8089 letters.
  // The size must not be below the base, or the subtraction wraps.
  const std::size_t base = receipt.dump().size();
  receipt["pad"] = std::string(size - base, 'p');
  return receipt.dump();
}

std::string upper(std::string text) {
  // Only a to f can occur as letters in a hexadecimal digest; 32 is the distance between the cases
  // in ASCII.
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
  return text;
}

TEST_P(UploadCombatLogAnswer, GivesItsMessage) {
  const AnswerCase& c = GetParam();
  const std::string log = CombatLogWriter().text(16 * 1024);
  put_log(log);
  const Split expected = split(log);
  ASSERT_EQ(expected.chunks.size(), 1u);
  // The receipt's digest is of the plain chunk, before compression and encryption, which lets the
  // sender check it against its own text.
  world_.service.script("/v1/combat-logs", c.answer(net::sha256_hex(expected.chunks[0])));
  auto result = upload();
  if (c.message.empty()) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, summary(c.created, expected, 1));
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
  }
  // One request whatever the answer: failures are not retried, and the redirect, which points back
  // at the same path, is not followed.
  EXPECT_EQ(parts_seen().size(), 1u);
}

Answer json_answer(int status, Json value) { return Answer::json(status, value); }
Answer receipt(const std::string& digest, Json extra = Json::object(), int status = 202) {
  Json value = {{"persisted", true}, {"sha256", digest}};
  // Assigning by key lets an extra member replace a default, as {"persisted": false} does. A null
  // or empty extra changes nothing.
  for (auto& [key, member] : extra.items()) value[key] = member;
  return Answer::json(status, value);
}

// The rows move from status to body to content. A 401 ignores its body, even one that says busy.
// The receipt sizes stand on both sides of the limit: 8192 bytes pass and 8193 do not. The digest
// must match in lower case, and persisted must be the boolean true, not the text. A created that
// is absent or not a boolean is no error and counts as 0, so the part is accepted but not reported
// as new.
INSTANTIATE_TEST_SUITE_P(
    Table, UploadCombatLogAnswer,
    ::testing::Values(
        AnswerCase{"unauthorized", [](const std::string&) { return json_answer(401, {{"error", "busy"}}); },
                   "This device is not signed in any more. Sign in again."},
        AnswerCase{"busy", [](const std::string&) { return json_answer(429, {{"error", "service busy"}}); }, kBusy},
        AnswerCase{"daily_limit", [](const std::string&) { return json_answer(429, {{"error", "Busy"}}); }, kDaily},
        AnswerCase{"daily_limit_unreadable", [](const std::string&) { return Answer::text(429, "busy"); }, kDaily},
        AnswerCase{"server_error", [](const std::string&) { return json_answer(500, {}); }, failed(500)},
        AnswerCase{"created_status", [](const std::string& d) { return receipt(d, {}, 201); }, failed(201)},
        AnswerCase{"no_content", [](const std::string&) { return Answer::text(204, ""); }, failed(204)},
        AnswerCase{"redirect", [](const std::string&) { return Answer::redirect(302, "/v1/combat-logs"); }, failed(302)},
        AnswerCase{"receipt_8193_bytes", [](const std::string& d) { return Answer::text(200, receipt_of_size(d, 8193)); },
                   kInterrupted},
        AnswerCase{"receipt_8192_bytes", [](const std::string& d) { return Answer::text(200, receipt_of_size(d, 8192)); },
                   ""},
        AnswerCase{"receipt_dropped", [](const std::string&) { return Answer::fail(Fault::drop_in_body, 202); },
                   kInterrupted},
        AnswerCase{"receipt_not_json", [](const std::string&) { return Answer::text(200, "stored"); }, kInterrupted},
        AnswerCase{"receipt_empty", [](const std::string&) { return Answer::text(202, ""); }, kInterrupted},
        AnswerCase{"digest_upper_case", [](const std::string& d) { return receipt(upper(d)); }, kMismatch},
        AnswerCase{"digest_of_something_else", [](const std::string&) { return receipt(net::sha256_hex("other")); },
                   kMismatch},
        AnswerCase{"digest_missing", [](const std::string&) { return json_answer(202, {{"persisted", true}}); },
                   kMismatch},
        AnswerCase{"not_persisted", [](const std::string& d) { return receipt(d, {{"persisted", false}}); }, kMismatch},
        AnswerCase{"persisted_text", [](const std::string& d) { return receipt(d, {{"persisted", "true"}}); },
                   kMismatch},
        AnswerCase{"receipt_array", [](const std::string& d) { return json_answer(200, Json::array({d})); }, kMismatch},
        AnswerCase{"created_true", [](const std::string& d) { return receipt(d, {{"created", true}}); }, "", 1},
        AnswerCase{"created_false", [](const std::string& d) { return receipt(d, {{"created", false}}, 200); }, "", 0},
        AnswerCase{"created_missing", [](const std::string& d) { return receipt(d); }, "", 0},
        AnswerCase{"created_text", [](const std::string& d) { return receipt(d, {{"created", "true"}}); }, "", 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace quorvel::service
