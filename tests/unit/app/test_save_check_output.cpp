// The check of the largest generated save gives the same bytes as it always has: the report the
// page receives, and everything the seal gives (summary, every row with its reasons, the keys). A
// change meant only to make the check faster must leave both digests as they are.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/save_check.hpp"
#include "collection/keys.hpp"
#include "collection/saved_table.hpp"
#include "collection/seal.hpp"
#include "net/digest.hpp"
#include "support/thread_executor.hpp"
#include "v4_save.hpp"

namespace quorvel::app {
namespace {

using namespace collection;

constexpr std::uint64_t kNow = 1800000000;

// The seal's whole result written out, one row a line.
std::string sealed_text(const std::string& text, const ParallelFor& parallel_for) {
  Arena arena;
  auto saved = parse_saved_table(text, arena);
  if (!saved) return "parse: " + saved.error();
  auto sealed = seal_v4_rows(*saved, kNow, parallel_for);
  if (!sealed) return "seal: " + sealed.error();
  std::string out = to_compact(sealed->summary) + "\n";
  for (const SealedRowValue& row : sealed->rows) {
    out += to_compact(to_json(row.row));
    for (SetAsideReason reason : row.reasons) {
      out += ' ';
      out += reason;
    }
    out += "\n";
  }
  out += to_compact(keys_to_json(collect_keys(*sealed, false, 0))) + "\n";
  out += to_compact(keys_to_json(collect_keys(*sealed, true, 5000)));
  return out;
}

TEST(SaveCheckOutput, TheLargestGeneratedSaveGivesItsKnownBytes) {
  const std::string text = bench::largest_v4_save_text();
  ASSERT_LE(text.size(), kMaxSaveBytes);
  ASSERT_GT(text.size(), kMaxSaveBytes - kMaxSaveBytes / 16);
  test_support::ThreadExecutor pool(4);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
  for (const ParallelFor& parallel_for : {ParallelFor(), pool.parallel_for()}) {
    const auto report = parse_saved_variables(text, 4000, now, parallel_for);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(net::sha256_hex(*report), "7a4bf2ead435b25ec407436228dbeb5acffbbcc223b69d4a0f4cf779bf5f9387") << *report;
    const std::string sealed = sealed_text(text, parallel_for);
    EXPECT_EQ(sealed.size(), 5102557u);
    EXPECT_EQ(net::sha256_hex(sealed), "8c264d2920bfc9d43a624857c9994b21b0e205efc71181e1057628f847a9499c") << sealed.substr(0, 2000);
  }
}

}  // namespace
}  // namespace quorvel::app
