/*
 * Builds update cache files from plans with the support writer and checks what reading, JSON
 * export and compaction make of them. A plan lists entries as table, id, status and data, and can
 * also claim a false data length, a wrong entry magic or trailing bytes. Reading keeps entries of
 * status 1 and 2 outside one skipped table, lets the later of two entries with the same table and
 * id win, and sorts by that pair. The table of cases also holds JSON export and compaction to the
 * reader's error messages.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "collection/updates.hpp"
#include "support/cache_tests.hpp"
#include "support/wdb_writer.hpp"

namespace {

using quorvel::collection::ByteString;
using quorvel::collection::compact_update_cache;
using quorvel::collection::Json;
using quorvel::collection::read_update_cache;
using quorvel::collection::to_compact;
using quorvel::collection::update_cache_to_json;
using namespace quorvel::test;

// Entries of this table are dropped even when their status is one that is otherwise kept.
constexpr std::uint32_t kSkipped = 0xDF2F53CF;

// Six entries out of key order, of which three survive: id 5 falls to its status, id 6 to its
// table, and the first id 9 to the later one with the same key.
UpdateCachePlan sample() {
  UpdateCachePlan plan;
  plan.version = 8;
  plan.build = 64321;
  plan.entries = {
      {0x80000000, 2, 1, bytes_of("high"), {}, "XFTH"},
      {0x7FFFFFFF, 9, 1, bytes_of("abc"), {}, "XFTH"},
      {0x7FFFFFFF, 1, 2, bytes_of("ignored payload"), {}, "XFTH"},
      {0x00000010, 5, 3, bytes_of("status three"), {}, "XFTH"},
      {kSkipped, 6, 1, bytes_of("skipped table"), {}, "XFTH"},
      {0x7FFFFFFF, 9, 1, bytes_of("later"), {}, "XFTH"},
  };
  return plan;
}

// Tables compare as unsigned numbers: 0x7FFFFFFF (2147483647) comes before 0x80000000
// (2147483648), which a signed comparison would put first. The status-2 entry stays as a record,
// but its payload is dropped, so its data is empty.
TEST(UpdateCache, KeepsGameUpdatesInKeyOrderWithTheLaterEntryWinning) {
  auto document = update_cache_to_json(write_update_cache_file(sample()));
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(to_compact(*document),
            R"({"build":64321,"failed":0,"kind":"updates","locale":"","records":[)"
            R"({"data":"","id":1,"status":2,"table":2147483647},)"
            R"({"data":"bGF0ZXI=","id":9,"status":1,"table":2147483647},)"
            R"({"data":"aGlnaA==","id":2,"status":1,"table":2147483648}],"version":8})");
}

TEST(UpdateCache, CompactFileHoldsOnlyTheKeptEntries) {
  const ByteString file = write_update_cache_file(sample());
  auto compact = compact_update_cache(file);
  ASSERT_TRUE(compact) << compact.error();
  // Header, then three entries: "later" (5 bytes), the status-2 row written without data, "high".
  EXPECT_EQ(compact->size(), 44U + (32 + 0) + (32 + 5) + (32 + 4));

  // The expected plan is already sorted and stripped, so equal bytes prove that compaction itself
  // did the ordering, the replacing and the dropping of status-2 data.
  UpdateCachePlan expected;
  expected.version = 8;
  expected.build = 64321;
  expected.entries = {{0x7FFFFFFF, 1, 2, {}, {}, "XFTH"},
                      {0x7FFFFFFF, 9, 1, bytes_of("later"), {}, "XFTH"},
                      {0x80000000, 2, 1, bytes_of("high"), {}, "XFTH"}};
  EXPECT_EQ(*compact, write_update_cache_file(expected));

  auto from_file = update_cache_to_json(file);
  auto from_compact = update_cache_to_json(*compact);
  ASSERT_TRUE(from_file && from_compact);
  EXPECT_EQ(*from_file, *from_compact);

  // Compacting a compact file must change nothing, so a second pass gives the same bytes.
  auto again = compact_update_cache(*compact);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *compact);
}

TEST(UpdateCache, ReadingWhatWasWrittenGivesTheSameEntries) {
  auto cache = read_update_cache(write_update_cache_file(sample()));
  ASSERT_TRUE(cache) << cache.error();
  // In key order, entry 0 is the status-2 row with id 1 and entry 1 is id 9 with the later data.
  ASSERT_EQ(cache->entries.size(), 3U);
  EXPECT_EQ(cache->entries[1].data, bytes_of("later"));
  EXPECT_TRUE(cache->entries[0].data.empty());

  auto reread = read_update_cache(quorvel::collection::write_update_cache(cache->version, cache->build, cache->entries));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->version, 8U);
  EXPECT_EQ(reread->build, 64321U);
  EXPECT_EQ(reread->entries, cache->entries);
}

// A bare 44-byte header reads as a valid cache with no records, while compaction reports an error
// instead of writing an empty file.
TEST(UpdateCache, AFileWithoutEntriesIsEmptyButCannotBeCompacted) {
  const ByteString empty = write_update_cache_file({});
  ASSERT_EQ(empty.size(), 44U);
  auto document = update_cache_to_json(empty);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ((*document)["records"], Json::array());
  EXPECT_EQ(error_of(compact_update_cache(empty)), "the update cache holds no game updates");

  UpdateCachePlan only_skipped;
  // One entry falls to status 0 and the other to the skipped table, so nothing is kept although
  // the file does hold entries.
  only_skipped.entries = {{1, 1, 0, {}, {}, "XFTH"}, {kSkipped, 2, 2, {}, {}, "XFTH"}};
  EXPECT_EQ(error_of(compact_update_cache(write_update_cache_file(only_skipped))),
            "the update cache holds no game updates");
}

struct UpdateCase {
  const char* name;
  // Built inside the test, so that only the running case pays for a large file.
  std::function<ByteString()> file;
  // Expected message, or empty for success with `kept` entries.
  std::string message;
  std::size_t kept = 0;
};

// GoogleTest finds this by argument-dependent lookup; without it, a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class UpdateCacheCases : public testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateCacheCases, ReadsOrRefusesTheFile) {
  const UpdateCase& c = GetParam();
  // Built once and shared by the three calls below, since the largest files take 64 MiB.
  const ByteString file = c.file();
  auto cache = read_update_cache(file);
  if (c.message.empty()) {
    ASSERT_TRUE(cache) << cache.error();
    EXPECT_EQ(cache->entries.size(), c.kept);
  } else {
    EXPECT_EQ(error_of(cache), c.message);
    // Export and compaction must pass on the reader's message unchanged.
    EXPECT_EQ(error_of(update_cache_to_json(file)), c.message);
    EXPECT_EQ(error_of(compact_update_cache(file)), c.message);
  }
}

// One status-1 entry whose data fills the file to exactly `size` bytes.
ByteString update_file_of_size(std::size_t size) {
  UpdateCachePlan plan;
  // The entry claims its length without holding data, and the resize below supplies the bytes. The
  // 76 is the 44-byte file header plus the 32-byte entry header, so `size` must be at least 76;
  // for 67108864 the claimed length is 67108788.
  plan.entries = {{1, 1, 1, {}, static_cast<std::uint32_t>(size - 76), "XFTH"}};
  ByteString file = write_update_cache_file(plan);
  file.resize(size, 0x5A);
  return file;
}

ByteString entries_then(std::size_t count, ByteString trailing, std::uint8_t status = 1) {
  UpdateCachePlan plan;
  // Distinct ids so that every kept entry stays.
  for (std::uint32_t i = 0; i < count; ++i) plan.entries.push_back({7, i, status, {}, {}, "XFTH"});
  plan.trailing = std::move(trailing);
  return write_update_cache_file(plan);
}

std::vector<UpdateCase> update_cases() {
  // The lambdas below capture these plans and buffers by value, because they run long after this
  // function has returned.
  UpdateCachePlan wrong_entry_magic;
  wrong_entry_magic.entries = {{1, 1, 1, {}, {}, "XFTH"}, {1, 2, 1, {}, {}, "XFTX"}};
  UpdateCachePlan past_end;
  past_end.entries = {{1, 1, 1, bytes_of("abcd"), 5, "XFTH"}};
  UpdateCachePlan exact_end;
  exact_end.entries = {{1, 1, 1, bytes_of("abcd"), 4, "XFTH"}};
  ByteString bad_magic = write_update_cache_file({});
  bad_magic[3] = 'X';
  ByteString header_only = write_update_cache_file({});
  ByteString lopped_header = entries_then(2, {});
  // Two entries without data make 44 + 64 = 108 bytes; at 107 the second header has 31 of its 32
  // bytes, so entry 1 is the broken one.
  lopped_header.resize(lopped_header.size() - 1);

  // The number in a message is the count of entries read before the broken one, so it starts at 0.
  // A size of 67108864 bytes (64 MiB) and 400000 entries are the last accepted values. The entry
  // limit counts what is read, not what is kept: 400001 entries of status 3 are refused although
  // none would be kept.
  return {
      {"largest_file", [=] { return update_file_of_size(67108864); }, "", 1},
      {"one_byte_too_large", [=] { return update_file_of_size(67108865); }, "not an update cache"},
      {"too_short", [=] { return ByteString(header_only.begin(), header_only.end() - 1); }, "not an update cache"},
      {"bad_file_magic", [=] { return bad_magic; }, "not an update cache"},
      {"one_trailing_byte", [=] { return entries_then(2, ByteString{'X'}); }, "update entry 2 is malformed"},
      {"three_trailing_bytes", [=] { return entries_then(3, bytes_of("XFT")); }, "update entry 3 is malformed"},
      {"magic_without_header", [=] { return entries_then(1, bytes_of("XFTH0000")); }, "update entry 1 is malformed"},
      {"first_entry_short", [=] { return entries_then(0, ByteString(31, 0)); }, "update entry 0 is malformed"},
      {"lopped_entry_header", [=] { return lopped_header; }, "update entry 1 is malformed"},
      {"wrong_entry_magic", [=] { return write_update_cache_file(wrong_entry_magic); }, "update entry 1 is malformed"},
      {"data_ends_at_file_end", [=] { return write_update_cache_file(exact_end); }, "", 1},
      {"data_one_byte_past_end", [=] { return write_update_cache_file(past_end); }, "update entry runs past the end"},
      {"most_entries", [=] { return entries_then(400000, {}); }, "", 400000},
      {"one_entry_too_many", [=] { return entries_then(400001, {}); }, "too many update entries"},
      {"one_skipped_entry_too_many", [=] { return entries_then(400001, {}, 3); }, "too many update entries"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateCacheCases, testing::ValuesIn(update_cases()), CaseName());

// The input comes from a stored fixture, so this check does not depend on the writer used
// elsewhere here.
TEST(UpdateCache, HandMadeOversizedLengthIsRefused) {
  EXPECT_EQ(error_of(read_update_cache(read_cache_fixture("update-oversized-length.bin"))),
            "update entry runs past the end");
}

TEST(UpdateCache, EntriesOfEveryOtherStatusAreCountedButNotKept) {
  UpdateCachePlan plan;
  for (int status : {0, 3, 4, 255}) {
    const auto id = static_cast<std::uint32_t>(status);
    plan.entries.push_back({1, id, static_cast<std::uint8_t>(status), bytes_of("x"), {}, "XFTH"});
  }
  plan.entries.push_back({kSkipped, 1, 1, bytes_of("x"), {}, "XFTH"});
  plan.entries.push_back({kSkipped, 2, 2, {}, {}, "XFTH"});
  // Two stray bytes force an error whose number reveals how many entries were counted.
  plan.trailing = bytes_of("XF");
  // Six entries were read before the broken one, skipped ones included.
  EXPECT_EQ(error_of(read_update_cache(write_update_cache_file(plan))), "update entry 6 is malformed");
  // Without the stray bytes the same entries read successfully, and the result is simply empty.
  plan.trailing.clear();
  auto cache = read_update_cache(write_update_cache_file(plan));
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->entries.empty());
}

}  // namespace
