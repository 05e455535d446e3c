/*
 * Exercises the record cache reader from the inside out: single field reads and their bounds, then
 * the container that splits a file into records, then the game-object and creature parsers. Inputs
 * are mostly built from plans: a test fills a WdbFilePlan, write_wdb_file turns it into bytes, and
 * read_wdb_file or wdb_to_json reads them back. A plan may claim a size or count that its data
 * does not bear out, which gives the damaged inputs. Failure has two levels: a broken container
 * refuses the file with a message, while a broken record in a sound container only raises the
 * document's "failed" count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "collection/wdb.hpp"
#include "support/cache_tests.hpp"
#include "support/wdb_writer.hpp"

namespace {

using quorvel::collection::ByteString;
using quorvel::collection::ByteView;
using quorvel::collection::Json;
using quorvel::collection::parse_creature_record;
using quorvel::collection::parse_gameobject_record;
using quorvel::collection::wdb_to_json;
using namespace quorvel::test;

// ---- Field readers and text decoding ----

TEST(RecordFieldReaders, RefuseEveryFieldThatPassesTheRecordEnd) {
  const ByteString data{1, 2, 3, 4, 5, 6};
  const ByteView view(data);
  // The data is six bytes, so offset 5 is the last one a single byte can be read from, and a
  // four-byte read must start at 2 or before. Numbers are little-endian: bytes 3, 4, 5, 6 give
  // 0x06050403.
  EXPECT_EQ(*quorvel::collection::read_record_u8(view, 5), 6);
  EXPECT_EQ(error_of(quorvel::collection::read_record_u8(view, 6)), "record ends early");
  EXPECT_EQ(*quorvel::collection::read_record_u32(view, 2), 0x06050403U);
  EXPECT_EQ(error_of(quorvel::collection::read_record_u32(view, 3)), "record ends early");
  // Offsets near SIZE_MAX catch a bounds check that adds before it compares: SIZE_MAX - 1 plus 4
  // wraps round to 2, which would pass as lying inside the six bytes.
  EXPECT_EQ(error_of(quorvel::collection::read_record_u32(view, SIZE_MAX - 1)), "record ends early");
  EXPECT_EQ(error_of(quorvel::collection::read_record_i32(view, SIZE_MAX)), "record ends early");

  const ByteString negative{0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(*quorvel::collection::read_record_i32(negative, 0), -2);

  // An empty text may start exactly at the end of the record, but not beyond it: offset 6 is
  // accepted and offset 7 refused, although neither would read a byte. Offset 2 with length
  // SIZE_MAX would wrap to 1 if the two were simply added.
  EXPECT_EQ(*quorvel::collection::read_record_text(view, 6, 0), "");
  EXPECT_EQ(error_of(quorvel::collection::read_record_text(view, 4, 3)), "text runs past the record");
  EXPECT_EQ(error_of(quorvel::collection::read_record_text(view, 2, SIZE_MAX)), "text runs past the record");
  EXPECT_EQ(error_of(quorvel::collection::read_record_text(view, 7, 0)), "text runs past the record");

  // The arguments are offset, then count. Two numbers need eight bytes and the view has six. For
  // the huge count the byte length itself wraps: SIZE_MAX times 4 is -4 modulo the word size, and
  // with offset 4 the end would come out as 0.
  EXPECT_EQ(*quorvel::collection::read_record_u32_list(view, 0, 0), std::vector<std::uint32_t>{});
  EXPECT_EQ(*quorvel::collection::read_record_u32_list(view, 1, 1), std::vector<std::uint32_t>{0x05040302U});
  EXPECT_EQ(error_of(quorvel::collection::read_record_u32_list(view, 0, 2)), "record ends early");
  EXPECT_EQ(error_of(quorvel::collection::read_record_u32_list(view, 4, SIZE_MAX)), "record ends early");
}

TEST(RecordFieldReaders, DropEmptyNamesKeepsTheOthersInOrder) {
  EXPECT_EQ(quorvel::collection::drop_empty_names({"", "Chest", "", "Box"}),
            (std::vector<std::string>{"Chest", "Box"}));
}

// U+FFFD, the Unicode replacement character, in its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

// ---- Container ----

TEST(RecordCacheContainer, HeaderOnlyFileGivesAnEmptyDocument) {
  WdbFilePlan plan;
  plan.magic = wdb_magic("creature");
  plan.build = 65299;
  plan.locale = "deDE";
  plan.version = 11;
  // Without the end marker the file is the bare header, 24 bytes, and the table ends simply
  // because the file does. An empty table is a success, not an error.
  plan.end_marker = false;
  const ByteString file = write_wdb_file(plan);
  ASSERT_EQ(file.size(), 24U);
  auto document = wdb_to_json(file);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(quorvel::collection::to_compact(*document),
            R"({"build":65299,"failed":0,"kind":"creature","locale":"deDE","records":[],"version":11})");
  // The locale is stored backwards.
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "EDed");
}

TEST(RecordCacheContainer, EveryMagicNamesItsKind) {
  for (const char* kind : {"gameobject", "creature", "quest", "npc", "pagetext"}) {
    WdbFilePlan plan;
    plan.magic = wdb_magic(kind);
    auto container = quorvel::collection::read_wdb_file(write_wdb_file(plan));
    ASSERT_TRUE(container) << kind;
    EXPECT_EQ(container->kind, kind);
    EXPECT_EQ(container->version, 9U);
  }
}

// The byte 0xFF cannot occur in UTF-8, so it becomes one replacement character. The locale is
// stored backwards, and the replacement's own three bytes must still come out in their right
// order: reversing the bytes after decoding instead of before would garble them.
TEST(RecordCacheContainer, LocaleBytesAreDecodedWithReplacement) {
  WdbFilePlan plan;
  plan.locale = "en\xFFS";
  auto container = quorvel::collection::read_wdb_file(write_wdb_file(plan));
  ASSERT_TRUE(container);
  EXPECT_EQ(container->locale, "en" + kFffd + "S");
}

TEST(RecordCacheContainer, RecordsAreViewsOfTheirData) {
  WdbFilePlan plan;
  plan.magic = wdb_magic("npc");
  plan.records = {{7, bytes_of("abc"), {}}, {0, bytes_of("zero id"), {}}, {9, {}, {}}};
  // The file is kept in a named variable because the records' data points into it; the container
  // must not outlive these bytes.
  const ByteString file = write_wdb_file(plan);
  auto container = quorvel::collection::read_wdb_file(file);
  ASSERT_TRUE(container) << container.error();
  ASSERT_EQ(container->records.size(), 3U);
  EXPECT_EQ(container->records[0].id, 7U);
  // The first record's data starts after the 24 header bytes and its own 8 bytes of id and size,
  // hence 32. The other two records show that neither an id of zero with data nor an empty record
  // with an id ends the table.
  EXPECT_EQ(container->records[0].data.data(), file.data() + 32);
  EXPECT_EQ(container->records[1].data.size(), 7U);
  EXPECT_EQ(container->records[2].id, 9U);
  EXPECT_TRUE(container->records[2].data.empty());
}

// One file for read_wdb_file and its expected outcome; the message decides which of the two
// branches of the test runs.
struct ContainerCase {
  const char* name;
  // Built inside the test, so that only the running case pays for a large file.
  std::function<ByteString()> file;
  // Expected message, or empty for success with `records` records.
  std::string message;
  // Compared only when the message is empty, so the refusing cases leave it at zero.
  std::size_t records = 0;
};

// GoogleTest finds this overload through the parameter's type and prints the name in its reports
// instead of a dump of the object's bytes.
void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

class RecordCacheContainerCases : public testing::TestWithParam<ContainerCase> {};

TEST_P(RecordCacheContainerCases, ReadsOrRefusesTheFile) {
  const ContainerCase& c = GetParam();
  const ByteString file = c.file();
  auto container = quorvel::collection::read_wdb_file(file);
  if (c.message.empty()) {
    ASSERT_TRUE(container) << container.error();
    EXPECT_EQ(container->records.size(), c.records);
  } else {
    EXPECT_EQ(error_of(container), c.message);
  }
}

// A file of exactly `size` bytes: one npc record fills everything after the header.
ByteString file_of_size(std::size_t size, const std::string& magic = "CPNW") {
  // The record is written without data but claims size - 32 bytes, and the resize below then
  // supplies them. For size 40 that is a claim of 8 and 8 bytes of padding. The size must be at
  // least 32, or the unsigned subtraction wraps.
  WdbFilePlan plan;
  plan.magic = magic;
  plan.end_marker = false;
  plan.records = {{1, {}, static_cast<std::uint32_t>(size - 32)}};
  ByteString file = write_wdb_file(plan);
  file.resize(size, 0x41);
  return file;
}

// Builds a table of equal, empty records, each taking just its 8 bytes of id and size, so 200000
// of them make a file of only 1600024 bytes. They share the id 5: the container keeps repeated ids
// as separate records, and the expected counts rely on that.
ByteString with_records(std::size_t count, bool end_marker, ByteString trailing = {}) {
  WdbFilePlan plan;
  plan.magic = "CPNW";
  plan.records.assign(count, WdbRecordPlan{5, {}, {}});
  plan.end_marker = end_marker;
  plan.trailing = std::move(trailing);
  return write_wdb_file(plan);
}

// Takes the file by value, so the caller's bytes stay whole. The drop must not exceed the file's
// size, or the new size wraps to a huge one. Dropping 9 from the 32-byte file leaves 23, one byte
// short of a header.
ByteString truncated(ByteString file, std::size_t drop) {
  file.resize(file.size() - drop);
  return file;
}

std::vector<ContainerCase> container_cases() {
  WdbFilePlan past_end;
  past_end.magic = "CPNW";
  past_end.end_marker = false;
  // Claims five bytes of data but holds four, and no end marker follows that could supply the
  // fifth.
  past_end.records = {{1, bytes_of("abcd"), 5}};

  WdbFilePlan exact_end = past_end;
  exact_end.records = {{1, bytes_of("abcd"), 4}};

  WdbFilePlan marker_then_data;
  marker_then_data.magic = "CPNW";
  marker_then_data.records = {{1, bytes_of("a"), {}}};
  // The bytes after the marker are a complete second file. The case expects one record and no
  // error, so the reader must stop at the marker rather than take this header for another record.
  marker_then_data.trailing = write_wdb_file(past_end);  // never looked at

  // The lambdas capture by copy, since they run long after this function's local plans are gone.
  // The cases sit in pairs on either side of a limit: 33554432 bytes pass and 33554433 fail,
  // 200000 records pass and one more fails. Others fix the order of the checks: a bad size is
  // reported even when the magic is wrong too. Trailing bytes are ignored while there are fewer
  // than the 8 that an id and a size need; the lopped record has those 8 and then 3 of its 9
  // bytes.
  return {
      {"smallest_file", [=] { return file_of_size(32); }, "", 1},
      {"largest_file", [=] { return file_of_size(33554432); }, "", 1},
      {"one_byte_too_large", [=] { return file_of_size(33554433); }, "not a cache file of a plausible size"},
      {"too_large_whatever_the_magic", [=] { return file_of_size(33554433, "XXXX"); }, "not a cache file of a plausible size"},
      {"too_short", [=] { return truncated(file_of_size(32), 9); }, "not a cache file of a plausible size"},
      {"too_short_bad_magic", [=] { return ByteString(23, 0); }, "not a cache file of a plausible size"},
      {"unknown_magic", [=] { return file_of_size(40, "WDBC"); }, "unknown cache magic"},
      {"magic_is_case_sensitive", [=] { return file_of_size(40, "cpnw"); }, "unknown cache magic"},
      {"data_ends_at_file_end", [=] { return write_wdb_file(exact_end); }, "", 1},
      {"data_one_byte_past_end", [=] { return write_wdb_file(past_end); }, "record runs past the end"},
      {"end_marker_stops_the_table", [=] { return write_wdb_file(marker_then_data); }, "", 1},
      {"seven_trailing_bytes_ignored", [=] { return with_records(2, false, ByteString(7, 0xEE)); }, "", 2},
      {"one_trailing_byte_ignored", [=] { return with_records(2, false, ByteString(1, 0x01)); }, "", 2},
      {"largest_table", [=] { return with_records(200000, false); }, "", 200000},
      {"one_record_too_many", [=] { return with_records(200001, false); }, "too many records"},
      {"one_record_too_many_then_marker", [=] { return with_records(200001, true); }, "too many records"},
      {"lopped_record", [=] { return with_records(1, false, ByteString{2, 0, 0, 0, 9, 0, 0, 0, 'a', 'b', 'c'}); }, "record runs past the end"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordCacheContainerCases, testing::ValuesIn(container_cases()),
                         CaseName());

// These files come from the fixtures rather than the writer, and go through wdb_to_json, which
// hands on the container's message unchanged.
TEST(RecordCacheContainer, HandMadeBrokenFilesAreRefused) {
  EXPECT_EQ(error_of(wdb_to_json(read_cache_fixture("truncated-record.wdb"))), "record runs past the end");
  EXPECT_EQ(error_of(wdb_to_json(read_cache_fixture("wrong-magic.wdb"))), "unknown cache magic");
}

TEST(RecordCacheContainer, NpcAndPageTextRecordsAreWalkedButNotParsed) {
  for (const char* kind : {"npc", "pagetext"}) {
    WdbFilePlan plan;
    plan.magic = wdb_magic(kind);
    plan.records = {{1, bytes_of("x"), {}}, {2, bytes_of("yy"), {}}};
    auto document = wdb_to_json(write_wdb_file(plan));
    ASSERT_TRUE(document) << kind;
    EXPECT_EQ((*document)["records"], Json::array());
    EXPECT_EQ((*document)["failed"], 0);

    // The third record claims 99 bytes and holds one. Even for a kind whose records are not parsed
    // the sizes are checked, and the whole file is refused instead of one failure being counted.
    plan.records.push_back({3, bytes_of("z"), 99});
    plan.end_marker = false;
    EXPECT_EQ(error_of(wdb_to_json(write_wdb_file(plan))), "record runs past the end") << kind;
  }
}

// ---- Game-object records ----

TEST(GameObjectRecords, RoundTripThroughTheFile) {
  WdbFilePlan plan;
  plan.magic = wdb_magic("gameobject");
  // The plan gives type, display and the four name slots. "name" is the first slot as it stands,
  // even when empty, while "names" drops the empty slots: the second record has an empty name and
  // yet the names Chest and Box.
  plan.records = {
      {181, write_gameobject_record({3, 2510, {"Copper Vein", "", "", ""}}), {}},
      {182, write_gameobject_record({19, 42, {"", "Chest", "", "Box"}}), {}},
  };
  auto document = wdb_to_json(write_wdb_file(plan));
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(quorvel::collection::to_compact((*document)["records"]),
            R"([{"display":2510,"id":181,"name":"Copper Vein","names":["Copper Vein"],"type":3},)"
            R"({"display":42,"id":182,"name":"","names":["Chest","Box"],"type":19}])");
  EXPECT_EQ((*document)["failed"], 0);
}

TEST(GameObjectRecords, BytesAfterTheFourthNameAreNotRead) {
  // The record is complete with the byte that ends "d", so the 0xFF added after it must not make
  // the parser fail or turn up in a name.
  ByteString data = write_gameobject_record({1, 2, {"a", "b", "c", "d"}});
  data.push_back(0xFF);
  auto record = parse_gameobject_record(5, data);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["names"], Json({"a", "b", "c", "d"}));
}

TEST(GameObjectRecords, ShortRecordsAndUnendedNamesFail) {
  // Two four-byte numbers, then four names of a letter and an ending byte: 16 bytes. Seven bytes
  // cut the second number short; eight hold both numbers but leave the first name nothing to read,
  // which is a different error.
  const ByteString whole = write_gameobject_record({1, 2, {"a", "b", "c", "d"}});
  EXPECT_EQ(error_of(parse_gameobject_record(1, ByteString(7, 1))), "record ends early");
  EXPECT_EQ(error_of(parse_gameobject_record(1, ByteString(8, 1))), "name without an end");
  EXPECT_EQ(error_of(parse_gameobject_record(1, truncated(whole, 1))), "name without an end");
  // Three ended names and the fourth would start exactly at the end.
  EXPECT_EQ(error_of(parse_gameobject_record(1, truncated(whole, 2))), "name without an end");

  WdbFilePlan plan;
  plan.magic = wdb_magic("gameobject");
  // Both records fail in the parser, yet the document succeeds, because their sizes in the
  // container are sound.
  plan.records = {{1, ByteString(7, 1), {}}, {2, ByteString(8, 1), {}}};
  auto document = wdb_to_json(write_wdb_file(plan));
  ASSERT_TRUE(document);
  EXPECT_EQ((*document)["failed"], 2);
  EXPECT_EQ((*document)["records"], Json::array());
}

// ---- Creature records ----

CreaturePlan hogger() {
  // A creature with something in most fields. In the name slots std::nullopt is an absent name and
  // "" one that is present but empty; the parsed record drops the first and keeps the second.
  CreaturePlan plan;
  plan.names = {"Hogger", "Hogger the Gnoll", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt, "H\xC3\xB6gg"};
  plan.title = "Elite";
  plan.title_alt = std::nullopt;
  plan.cursor = "Attack";
  plan.type = 7;
  plan.family = 200;
  plan.displays = {{384, 1.0F, 0.75F}, {385, 1.1F, 0.25F}};
  plan.quest_items = {2589, 4294967295U};
  plan.gap = 5;
  return plan;
}

TEST(CreatureRecords, RoundTripThroughTheFile) {
  WdbFilePlan plan;
  plan.magic = wdb_magic("creature");
  plan.records = {{448, write_creature_record(hogger()), {}}};
  auto document = wdb_to_json(write_wdb_file(plan));
  ASSERT_TRUE(document) << document.error();
  ASSERT_EQ((*document)["failed"], 0);
  // The whole text is compared, so a new, lost or renamed key fails here. The floats are widened
  // to double before they are written, which is why 1.1F reads 1.100000023841858. An absent
  // titleAlt becomes an empty text, and 4294967295 stays unsigned.
  EXPECT_EQ(quorvel::collection::to_compact((*document)["records"][0]),
            "{\"cursor\":\"Attack\",\"displays\":[{\"display\":384,\"probability\":0.75,\"scale\":1.0},"
            "{\"display\":385,\"probability\":0.25,\"scale\":1.100000023841858}],\"family\":200,\"id\":448,"
            "\"name\":\"Hogger\",\"names\":[\"Hogger\",\"Hogger the Gnoll\",\"\",\"H\xC3\xB6gg\"],"
            "\"questItems\":[2589,4294967295],\"title\":\"Elite\",\"titleAlt\":\"\",\"type\":7}");
}

TEST(CreatureRecords, NamesFollowTheHeaderOrder) {
  CreaturePlan none;
  auto record = parse_creature_record(1, write_creature_record(none));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["name"], "");
  EXPECT_EQ((*record)["names"], Json::array());
  EXPECT_EQ((*record)["title"], "");
  EXPECT_EQ((*record)["displays"], Json::array());
  EXPECT_EQ((*record)["questItems"], Json::array());

  CreaturePlan alternative_first;
  // A present but empty slot counts: it stays in "names" ahead of the later one, and "name" is
  // empty rather than "Later". Game-object records differ here, as they drop empty names.
  alternative_first.names[3] = "";
  alternative_first.names[6] = "Later";
  record = parse_creature_record(1, write_creature_record(alternative_first));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["name"], "");
  EXPECT_EQ((*record)["names"], Json({"", "Later"}));
}

TEST(CreatureRecords, FloatsThatAreNotFiniteAreNull) {
  CreaturePlan plan;
  // The fields are display, scale and probability. JSON has no way to write NaN or infinity, so
  // both become null and the record is still accepted.
  plan.displays = {{1, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}};
  auto record = parse_creature_record(1, write_creature_record(plan));
  ASSERT_TRUE(record) << record.error();
  EXPECT_TRUE((*record)["displays"][0]["scale"].is_null());
  EXPECT_TRUE((*record)["displays"][0]["probability"].is_null());
}

// Sixteen displays and 64 quest items are the most a record may have; creature_failures holds the
// matching refusals at 17 and 65.
TEST(CreatureRecords, CountLimitsAreInclusive) {
  CreaturePlan plan;
  plan.displays.assign(16, {1, 1.0F, 1.0F});
  plan.quest_items.assign(64, 77);
  auto record = parse_creature_record(1, write_creature_record(plan));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["displays"].size(), 16U);
  EXPECT_EQ((*record)["questItems"].size(), 64U);
}

// A record's bytes and the message they must fail with. Unlike ContainerCase it holds the bytes
// themselves, as these records are small enough to build for the whole list at once.
struct CreatureFailure {
  const char* name;
  ByteString data;
  std::string message;
};

void PrintTo(const CreatureFailure& c, std::ostream* os) { *os << c.name; }

class CreatureRecordFailures : public testing::TestWithParam<CreatureFailure> {};

TEST_P(CreatureRecordFailures, FailTheRecordWithItsMessage) {
  // The id 3100 matters: the messages about counts quote it.
  EXPECT_EQ(error_of(parse_creature_record(3100, GetParam().data)), GetParam().message);
}

std::vector<CreatureFailure> creature_failures() {
  CreaturePlan seventeen_displays;
  seventeen_displays.displays.assign(17, {1, 1.0F, 1.0F});
  CreaturePlan many_items;
  many_items.quest_items.assign(65, 1);
  CreaturePlan items_past_start;  // 4q larger than the whole record
  // Thirty is within the limit of 64, so the count as such is allowed. It is refused because 30
  // items need 120 bytes, more than the record has.
  items_past_start.quest_item_count = 30;
  CreaturePlan title_before_start;
  title_before_start.title = "T";
  ByteString title_data = write_creature_record(title_before_start);
  put_bits(title_data, 0, 0, 11, 2000);  // the title claims far more bytes than the record holds
  CreaturePlan long_name;
  long_name.names[0] = "Name";
  ByteString name_data = write_creature_record(long_name);
  // The same false length in the first name gives another error than in the title: the name runs
  // past the end of the record, the title before its start.
  put_bits(name_data, 0, 29, 11, 2000);
  CreaturePlan displays_short;
  // The count says three displays but one is written, so the reader runs out of bytes while the
  // count itself is within its limit.
  displays_short.display_count = 3;
  displays_short.displays = {{1, 1.0F, 1.0F}};
  const ByteString plain = write_creature_record(CreaturePlan{});

  // The bit header takes 15 bytes: 14 are refused as a short header, whereas 15 zero bytes pass it
  // and fail at the first field behind it. Cutting 4 bytes off the plain record removes its quest
  // item count.
  return {
      {"three_bytes", ByteString(3, 0), "bit header ends early"},
      {"fourteen_bytes", ByteString(14, 0), "bit header ends early"},
      {"empty", ByteString{}, "bit header ends early"},
      {"name_runs_past", name_data, "text runs past the record"},
      {"display_count_17", write_creature_record(seventeen_displays), "creature 3100: display count 17"},
      {"displays_past_end", write_creature_record(displays_short), "record ends early"},
      {"header_only", ByteString(15, 0), "record ends early"},
      {"no_item_count", truncated(plain, 4), "record ends early"},
      {"quest_item_count_65", write_creature_record(many_items), "creature 3100: quest item count 65"},
      {"quest_items_longer_than_record", write_creature_record(items_past_start),
       "creature 3100: quest item count 30"},
      {"title_before_start", title_data, "title runs before the record"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, CreatureRecordFailures, testing::ValuesIn(creature_failures()),
                         CaseName());

TEST(RecordCacheDocument, OneBadRecordAmongGoodOnesIsCounted) {
  WdbFilePlan plan;
  plan.magic = wdb_magic("creature");
  CreaturePlan first;
  first.names[0] = "First";
  CreaturePlan second;
  second.names[0] = "Second";
  // The middle record is too short for the bit header. The next one is still found, because the
  // container places records by their stated sizes and not by what the parser managed to read.
  plan.records = {{10, write_creature_record(first), {}},
                  {11, ByteString(5, 0), {}},
                  {12, write_creature_record(second), {}}};
  auto document = wdb_to_json(write_wdb_file(plan));
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ((*document)["failed"], 1);
  ASSERT_EQ((*document)["records"].size(), 2U);
  EXPECT_EQ((*document)["records"][0]["id"], 10);
  EXPECT_EQ((*document)["records"][0]["name"], "First");
  EXPECT_EQ((*document)["records"][1]["id"], 12);
}

}  // namespace
