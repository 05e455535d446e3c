/*
 * Checks the slot that keeps a downloaded update until it is taken, and the lookup that finds this
 * slot from an app handle. One handle type also implements ManagedState and so leads to its slot;
 * the other is a plain handle and leads to a null pointer. Storing and taking answer with either a
 * value or an error text, and the tests read both sides.
 */
#include <gtest/gtest.h>

#include "app/pending_update.hpp"

namespace quorvel::app {
namespace {

class ShellLike final : public platform::AppHandle, public ManagedState {
 public:
  std::optional<std::filesystem::path> local_data_dir() const override { return std::nullopt; }
  void pick_folder(platform::FolderPickRequest, platform::FolderPickCallback) override {}
  PendingUpdate& pending_update() override { return state_; }

 private:
  PendingUpdate state_;
};

class Bare final : public platform::AppHandle {
 public:
  std::optional<std::filesystem::path> local_data_dir() const override { return std::nullopt; }
  void pick_folder(platform::FolderPickRequest, platform::FolderPickCallback) override {}
};

DownloadedUpdate update(const std::string& version) { return {{version, {{"url", "u"}}}, {1, 2, 3}}; }

TEST(PendingUpdate, StartsEmptyHoldsTheNewestAndEmptiesWhenTaken) {
  ShellLike app;
  PendingUpdate* pending = find_pending_update(&app);
  ASSERT_EQ(pending, &app.pending_update());
  // Taking from an empty slot succeeds without a value; it is not an error, so the arrow looks at
  // the inner optional.
  EXPECT_FALSE(pending->take()->has_value());
  ASSERT_TRUE(pending->store(update("0.17.0")).has_value());
  ASSERT_TRUE(pending->store(update("0.18.0")).has_value());
  auto taken = pending->take();
  ASSERT_TRUE(taken.has_value() && taken->has_value());
  EXPECT_EQ((*taken)->release.version, "0.18.0");
  EXPECT_EQ((*taken)->package, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(pending->take()->has_value());
}

TEST(PendingUpdate, ABrokenLockMakesTheStateUnavailable) {
  PendingUpdate pending;
  ASSERT_TRUE(pending.store(update("0.17.0")).has_value());
  // The slot still holds 0.17.0 here, so the failing take below shows that a broken slot gives out
  // nothing, not even what was stored before.
  pending.mark_broken();
  EXPECT_TRUE(pending.broken());
  EXPECT_EQ(pending.store(update("0.18.0")).error(), "Update state is unavailable");
  EXPECT_EQ(pending.take().error(), "Update state is unavailable");
}

TEST(PendingUpdate, AHandleWithoutManagedStateHasNone) {
  Bare app;
  EXPECT_EQ(find_pending_update(&app), nullptr);
  EXPECT_EQ(find_pending_update(nullptr), nullptr);
}

}  // namespace
}  // namespace quorvel::app
