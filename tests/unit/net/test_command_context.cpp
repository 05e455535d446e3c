/*
 * Checks that unix_seconds drops fractions, so 1900 ms gives 1, and that times before 1970 give 0
 * instead of a negative count wrapping round to a huge unsigned number.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "net/command_context.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

TEST(UnixSeconds, WholeSecondsAndNothingBefore1970) {
  struct Case {
    Clock::duration since_epoch;
    std::uint64_t seconds;
  };
  const std::vector<Case> cases = {
      {0s, 0},
      {1900ms, 1},
      {1800000000s + 999ms, 1800000000},
      {-500ms, 0},
      {-86400s, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quorvel::net::unix_seconds(Clock::time_point(c.since_epoch)), c.seconds) << c.since_epoch.count();
  }
}

}  // namespace
