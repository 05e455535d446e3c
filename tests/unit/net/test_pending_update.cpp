/*
 * Checks the slot that holds a downloaded update until it is installed. It keeps one update: a
 * second store replaces the first, and take empties it. Once the slot is marked broken, store and
 * take both fail with a message, which update_install passes on.
 */
#include <gtest/gtest.h>

#include "net/pending_update.hpp"
#include "net/update_commands.hpp"
#include "support/test_context.hpp"

namespace quorvel::net {
namespace {

DownloadedUpdate update(const std::string& version) { return {{version, {{"url", "u"}}}, {1, 2, 3}}; }

TEST(PendingUpdate, StartsEmptyHoldsTheNewestAndEmptiesWhenTaken) {
  PendingUpdate slot;
  PendingUpdate* pending = &slot;
  EXPECT_FALSE(pending->take()->has_value());
  ASSERT_TRUE(pending->store(update("0.17.0")).has_value());
  ASSERT_TRUE(pending->store(update("0.18.0")).has_value());
  auto taken = pending->take();
  // The result has two layers: the outer one says whether the state could be read, the inner one
  // whether an update was waiting. An empty slot is therefore no error.
  ASSERT_TRUE(taken.has_value() && taken->has_value());
  EXPECT_EQ((*taken)->release.version, "0.18.0");
  EXPECT_EQ((*taken)->package, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(pending->take()->has_value());
}

TEST(PendingUpdate, ABrokenLockMakesTheStateUnavailable) {
  PendingUpdate pending;
  ASSERT_TRUE(pending.store(update("0.17.0")).has_value());
  // An update is already stored here, yet take reports the error and does not hand it out.
  pending.mark_broken();
  EXPECT_TRUE(pending.broken());
  EXPECT_EQ(pending.store(update("0.18.0")).error(), "Update state is unavailable");
  EXPECT_EQ(pending.take().error(), "Update state is unavailable");
}

// A context that no shell filled in has no updater and an empty pending update; a broken one
// makes the state unavailable.
TEST(PendingUpdate, AContextWithoutAShellHasNone) {
  test::TestContext context(1, 1);
  EXPECT_FALSE(context.updater.has_value());
  EXPECT_EQ(update_install(context).error(), "No update has been downloaded");
  context.pending_update.mark_broken();
  EXPECT_EQ(update_install(context).error(), "Update state is unavailable");
}

}  // namespace
}  // namespace quorvel::net
