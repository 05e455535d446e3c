// The bundle of files encoded side by side on a pool is cache_bundle's text byte for byte, whatever
// was started, in whatever order, and however many threads the pool has or has free.

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "game/cache_bundle_encoder.hpp"
#include "game/caches.hpp"
#include "platform/async_runtime.hpp"
#include "support/cache_tests.hpp"

namespace {

using quorvel::collection::ByteString;
using quorvel::game::CacheBundleEncoder;
using quorvel::game::GameCacheFile;
using quorvel::platform::TaskPool;

// Text that compresses somewhat, different for every seed.
ByteString file_bytes(std::uint32_t seed, std::size_t size) {
  // A linear congruential generator, whose unsigned arithmetic wraps by definition and so gives
  // the same bytes on each platform. The top four bits pick one of 16 letters, 'a' to 'p'; the low
  // bits of such a generator repeat after short cycles.
  ByteString bytes(size);
  std::uint32_t state = seed * 2654435761U + 1U;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525U + 1013904223U;
    bytes[i] = static_cast<std::uint8_t>('a' + (state >> 28));
  }
  return bytes;
}

const ByteString kQuest = file_bytes(1, 300000);
// As long as kQuest but with other contents, so an encoder that compared sizes alone would take
// the wrong result.
const ByteString kOtherQuest = file_bytes(2, 300000);
const ByteString kCreature = file_bytes(3, 900000);
const ByteString kObjects = file_bytes(4, 1000);
const ByteString kUpdates = file_bytes(5, 600000);

GameCacheFile file(const std::string& kind, const ByteString& bytes) { return {kind, bytes, {}}; }

// What is started on the encoder, in that order, and the files then asked for; the two need not
// agree.
struct Case {
  const char* name;
  std::vector<std::pair<std::string, ByteString>> started;
  std::vector<GameCacheFile> caches;
};

// Has to stay below the constants it uses, since initialisers in one file run from top to bottom.
const std::vector<GameCacheFile> kAllFour = {file("quest", kQuest), file("creature", kCreature),
                                             file("gameobject", kObjects), file("updates", kUpdates)};

std::vector<Case> cases() {
  return {
      {"EveryFileStarted", {{"quest", kQuest}, {"creature", kCreature}, {"gameobject", kObjects}, {"updates", kUpdates}},
       kAllFour},
      {"NothingStarted", {}, kAllFour},
      {"SomeStarted", {{"updates", kUpdates}, {"creature", kCreature}}, kAllFour},
      {"StartedWithOtherBytes", {{"quest", kOtherQuest}, {"creature", kCreature}}, kAllFour},
      {"StartedButNotBundled", {{"quest", kQuest}, {"updates", kUpdates}}, {file("quest", kQuest)}},
      {"StartedTwiceTheLaterCounts", {{"quest", kOtherQuest}, {"quest", kQuest}}, {file("quest", kQuest)}},
      {"StartedTwiceTheEarlierIsNotTaken", {{"quest", kQuest}, {"quest", kOtherQuest}}, {file("quest", kQuest)}},
      {"AKindTwiceInTheList", {{"quest", kQuest}},
       {file("quest", kQuest), file("creature", kCreature), file("quest", kOtherQuest)}},
      {"NoFiles", {{"quest", kQuest}}, {}},
  };
}

class BundleEncoding : public testing::TestWithParam<Case> {};

TEST_P(BundleEncoding, GivesTheBundleOfTheCachesHandedIn) {
  const Case& c = GetParam();
  // The plain function's text is the reference; it does not depend on the pool, so it is computed
  // once for both pool sizes.
  const std::string expected = quorvel::game::cache_bundle(c.caches);
  for (const std::size_t threads : {std::size_t{1}, quorvel::platform::kNoThreadCap}) {
    TaskPool pool(threads);
    // Declared after the pool and therefore destroyed before it, while the pool it was given still
    // exists.
    CacheBundleEncoder encoder(pool);
    for (const auto& [kind, bytes] : c.started) encoder.start(kind, bytes);
    EXPECT_EQ(encoder.bundle(c.caches), expected) << threads;
    // Asked again, the encoder gives the same text.
    EXPECT_EQ(encoder.bundle(c.caches), expected) << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BundleEncoding, testing::ValuesIn(cases()), quorvel::test::CaseName());

TEST(BundleEncoding, NeverWaitsForAFreeThreadOfThePool) {
  // The pool's only thread is held until the bundle is done: the calling thread encodes every file.
  TaskPool pool(1);
  std::promise<void> held;
  std::promise<void> release;
  // A shared future can be copied into the task, so the task holds its own handle on the state it
  // waits for.
  std::shared_future<void> released = release.get_future().share();
  pool.post([&held, released] {
    held.set_value();
    released.wait();
  });
  // Without this wait the encoder could start while the pool's thread is still free, and the test
  // would prove nothing.
  held.get_future().wait();

  std::string text;
  {
    // The inner scope destroys the encoder before the thread is released, so its destructor may
    // not wait for the pool either. A regression shows as a hang here, not as a failed
    // expectation.
    CacheBundleEncoder encoder(pool);
    for (const GameCacheFile& cache : kAllFour) encoder.start(cache.kind, cache.bytes);
    text = encoder.bundle(kAllFour);
  }
  release.set_value();
  EXPECT_EQ(text, quorvel::game::cache_bundle(kAllFour));
}

}  // namespace
