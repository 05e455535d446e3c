/*
 * Builds binary quest records from a QuestPlan with write_quest_record and checks the JSON, or the
 * error message, that parse_quest_record makes of them. A test fills in the part of the plan it is
 * about and leaves the rest at its defaults. Two tests take the longer path: they put records into
 * a cache file and read it with wdb_to_json, which also covers the document's failure count. The
 * id handed to the parser has to equal the id stored in the record, so tests that use a default
 * plan pass 1 and those that use full_quest pass 176.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "collection/wdb.hpp"
#include "support/cache_tests.hpp"
#include "support/wdb_writer.hpp"

namespace {

using quorvel::collection::ByteString;
using quorvel::collection::Json;
using quorvel::collection::parse_quest_record;
using quorvel::collection::to_compact;
using namespace quorvel::test;

// A quest with a value in each part of the record, including slots that have to be left out of the
// JSON. Changing a value here also changes the text expected by the round trip test and the type
// checks that index into the reputation list.
QuestPlan full_quest() {
  QuestPlan plan;
  plan.id = 176;
  plan.level = 24;
  plan.min_level = -1;
  plan.sort = 40;
  plan.quest_info = 1;
  plan.next_quest = 177;
  plan.xp_difficulty = 5;
  plan.xp_multiplier = 1.23456F;
  plan.money = 3500;
  plan.money_difficulty = -2;
  plan.money_multiplier = 1.1F;
  // A slot with item 0 is dropped whatever its amount, so {0, 99} does not show up and the output
  // holds items 2040 and 4500 alone.
  plan.rewards = {{{2040, 1}, {0, 99}, {0, 0}, {4500, 3}}};
  plan.choices = {{{0, 0}, {6070, 2}, {0, 0}, {0, 0}, {0, 0}, {6071, 1}}};
  // A slot is kept only if its faction is above zero: -5 and 0 are dropped although their other
  // numbers are set, which leaves 72 and 1134. Faction 1134 therefore has index 1 in the output,
  // not 4.
  plan.reputation = {{{72, 5, -1}, {-5, 3, 3}, {0, 1, 1}, {0, 0, 0}, {1134, -1, 250}}};
  // The fields are id, type, storage index, object, amount and description. Type 63 is the highest
  // one shown to be accepted, object may be negative, and an empty description is still a valid
  // objective.
  plan.objectives = {
      {268201, 0, 0, 448, 1, "Hogger slain"},
      {268202, 1, 1, -17, 10, ""},
      {268203, 63, 2, 2589, 8, "Linen Cloth"},
  };
  // The order is title, objective text, description, area, giver text, giver name, turn-in text,
  // turn-in name and completion.
  plan.texts = {"Wanted: Hogger", "Slay Hogger.", "A huge gnoll...", "Elwynn Forest", "Bring me his claw.",
                "Marshal McBride", "You did it!", "Marshal McBride", "Hogger is dead."};
  return plan;
}

// Compares the whole compact text, so a key that is added, lost or renamed fails here. The keys
// come out sorted, not in the order of the record.
TEST(QuestRecords, RoundTripThroughTheFile) {
  WdbFilePlan file;
  file.magic = wdb_magic("quest");
  file.records = {{176, write_quest_record(full_quest()), {}}};
  auto document = quorvel::collection::wdb_to_json(write_wdb_file(file));
  ASSERT_TRUE(document) << document.error();
  ASSERT_EQ((*document)["failed"], 0);
  ASSERT_EQ((*document)["kind"], "quest");
  EXPECT_EQ(to_compact((*document)["records"][0]),
            R"({"area":"Elwynn Forest","choices":[{"amount":2,"item":6070},{"amount":1,"item":6071}],)"
            R"("completion":"Hogger is dead.","description":"A huge gnoll...","giverName":"Marshal McBride",)"
            R"("giverText":"Bring me his claw.","id":176,"level":24,"minLevel":-1,"money":3500,)"
            R"("moneyDifficulty":-2,"moneyMultiplier":1.1,"nextQuest":177,"objectiveText":"Slay Hogger.",)"
            R"("objectives":[{"amount":1,"description":"Hogger slain","id":268201,"object":448,"storageIndex":0,"type":0},)"
            R"({"amount":10,"description":"","id":268202,"object":-17,"storageIndex":1,"type":1},)"
            R"({"amount":8,"description":"Linen Cloth","id":268203,"object":2589,"storageIndex":2,"type":63}],)"
            R"("questInfo":1,"reputation":[{"difficulty":5,"faction":72,"override":-1},)"
            R"({"difficulty":-1,"faction":1134,"override":250}],"rewards":[{"amount":1,"item":2040},)"
            R"({"amount":3,"item":4500}],"sort":40,"title":"Wanted: Hogger","turnInName":"Marshal McBride",)"
            R"("turnInText":"You did it!","xpDifficulty":5,"xpMultiplier":1.2346})");
}

TEST(QuestRecords, NumbersKeepTheirRepresentations) {
  auto record = parse_quest_record(176, write_quest_record(full_quest()));
  ASSERT_TRUE(record) << record.error();
  // is_number_integer is true for unsigned numbers as well, so the second half is what proves that
  // a signed value was stored.
  EXPECT_TRUE((*record)["minLevel"].is_number_integer() && !(*record)["minLevel"].is_number_unsigned());
  EXPECT_TRUE((*record)["level"].is_number_unsigned());
  EXPECT_TRUE((*record)["xpMultiplier"].is_number_float());
  EXPECT_TRUE((*record)["reputation"][1]["difficulty"].is_number_integer());
  EXPECT_EQ((*record)["reputation"][1]["difficulty"].get<std::int64_t>(), -1);
}

// The parser has to store null itself. Looking only at dumped text would not show this, because
// the JSON library prints a non-finite float as null anyway.
TEST(QuestRecords, MultipliersThatAreNotFiniteAreNull) {
  QuestPlan plan;
  plan.xp_multiplier = std::numeric_limits<float>::quiet_NaN();
  plan.money_multiplier = -std::numeric_limits<float>::infinity();
  auto record = parse_quest_record(1, write_quest_record(plan));
  ASSERT_TRUE(record) << record.error();
  EXPECT_TRUE((*record)["xpMultiplier"].is_null());
  EXPECT_TRUE((*record)["moneyMultiplier"].is_null());
}

// Multipliers are rounded to four decimals: 0.03125 scales to 312.5 and becomes 313, so 0.0313,
// where rounding halves to even would give 0.0312. The comparison is exact, so the result must be
// the same double as the literal.
TEST(QuestRecords, MultipliersRoundHalvesAwayFromZero) {
  // 1/32 is exact in single precision and scales to 312.5 exactly: a half.
  struct Rounding {
    float stored;
    double written;
  };
  for (const Rounding& r : {Rounding{0.03125F, 0.0313}, Rounding{-0.03125F, -0.0313}, Rounding{2.0F, 2.0},
                            Rounding{-1.23456F, -1.2346}, Rounding{0.00004F, 0.0}}) {
    QuestPlan plan;
    plan.xp_multiplier = r.stored;
    auto record = parse_quest_record(1, write_quest_record(plan));
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ((*record)["xpMultiplier"].get<double>(), r.written) << r.stored;
  }
}

// A plan with nothing but its default title still parses, and lists without entries come out as
// empty arrays instead of being left out.
TEST(QuestRecords, WithoutMatchingBytesThereAreNoObjectives) {
  auto record = parse_quest_record(1, write_quest_record(QuestPlan{}));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["objectives"], Json::array());
  EXPECT_EQ((*record)["title"], "A quest");
  EXPECT_EQ((*record)["reputation"], Json::array());
  EXPECT_EQ((*record)["rewards"], Json::array());
}

TEST(QuestRecords, CandidatesWithABadTypeOrIdArePassedOver) {
  // The entry before the text header has type 64: no description length fits, so nothing is taken
  // (and the good objective before it is never reached).
  QuestPlan bad_type;
  bad_type.objectives = {{5, 1, 0, 0, 0, "good"}, {6, 64, 0, 0, 0, "bad"}};
  auto record = parse_quest_record(1, write_quest_record(bad_type));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["objectives"], Json::array());

  // An id of 0 is refused even though the type and the description length fit.
  QuestPlan zero_id;
  zero_id.objectives = {{0, 1, 0, 0, 0, "x"}};
  record = parse_quest_record(1, write_quest_record(zero_id));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["objectives"], Json::array());

  // A longer description length is tried when the shorter one does not fit: the description
  // "\x01\x80Z" holds bytes that look like the end of a length-1 entry, whose id would be 0.
  QuestPlan longer;
  longer.objectives = {{9, 0, 0, 0, 0, std::string("\x01\x80Z", 3)}};
  record = parse_quest_record(1, write_quest_record(longer));
  ASSERT_TRUE(record) << record.error();
  ASSERT_EQ((*record)["objectives"].size(), 1U);
  EXPECT_EQ((*record)["objectives"][0]["id"], 9);
  // The byte 0x80 is not valid UTF-8 on its own, so it comes out as the three bytes of the
  // replacement character, while the control byte 0x01 is kept.
  EXPECT_EQ((*record)["objectives"][0]["description"], std::string("\x01\xEF\xBF\xBDZ"));
}

TEST(QuestRecords, TheHeaderNearestTheEndWins) {
  // The completion text is itself a 12-byte header claiming a one-byte title, then that byte.
  ByteString inner(12, 0);
  put_bits(inner, 0, 0, 9, 1);
  QuestPlan plan;
  // Both headers fit the record exactly: the outer one is followed by 5 + 13 bytes of text, the
  // inner one by the single X. Position alone decides, so the inner one supplies the title and its
  // other lengths of 0 leave the completion empty.
  plan.texts = {"Outer", "", "", "", "", "", "", "", std::string(inner.begin(), inner.end()) + "X"};
  auto record = parse_quest_record(1, write_quest_record(plan));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["title"], "X");
  EXPECT_EQ((*record)["completion"], "");
}

// Twelve zero bytes at the end of a record would otherwise pass as a header with nine empty texts,
// since their lengths add up to exactly nothing.
TEST(QuestRecords, ATitleLengthOfZeroIsNeverTaken) {
  QuestPlan plan;
  plan.texts = {"", "only an objective text"};
  EXPECT_EQ(error_of(parse_quest_record(1, write_quest_record(plan))), "no quest text block");
}

// A reputation slot that does not fit in the record is left out without an error, unlike reward
// and choice slots, where a cut slot fails the whole record.
TEST(QuestRecords, ReputationSlotsNeedTheWholeSlot) {
  QuestPlan plan;
  plan.fixed_size = 250 - 12 - 7;  // the title "A quest" and its header make 250 bytes
  plan.reputation[0] = {72, 1, 1};
  const ByteString data = write_quest_record(plan);
  ASSERT_EQ(data.size(), 250U);
  auto record = parse_quest_record(1, data);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ((*record)["reputation"], Json::array());

  plan.fixed_size = 312;
  record = parse_quest_record(1, write_quest_record(plan));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(to_compact((*record)["reputation"]), R"([{"difficulty":1,"faction":72,"override":1}])");
}

struct QuestFailure {
  const char* name;
  ByteString data;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// QuestFailure. It keeps failure output to the case name instead of the raw bytes.
void PrintTo(const QuestFailure& c, std::ostream* os) { *os << c.name; }

class QuestRecordFailures : public testing::TestWithParam<QuestFailure> {};

TEST_P(QuestRecordFailures, FailTheRecordWithItsMessage) {
  EXPECT_EQ(error_of(parse_quest_record(42, GetParam().data)), GetParam().message);
}

// Gives a record of exactly size bytes by shrinking the fixed part: for 171 that is 171 - 12 - 7 =
// 152, with 7 for the title "A quest". The size must be at least 19, because the subtraction is
// unsigned and would wrap around.
ByteString quest_of_size(std::size_t size, std::uint32_t id = 42) {
  QuestPlan plan;
  plan.id = id;
  plan.fixed_size = size - 12 - plan.texts[0].size();
  return write_quest_record(plan);
}

std::vector<QuestFailure> quest_failures() {
  QuestPlan other_quest = full_quest();
  ByteString lengths_do_not_add_up = quest_of_size(400);
  // One byte after the last text is enough: the lengths in the header have to reach the end of the
  // record exactly.
  lengths_do_not_add_up.push_back('!');
  // The rows of 0xFF and of zeros hold an id other than 42 as well, yet they report the text
  // block, so that error takes precedence over the id mismatch. Three bytes are too few for the id
  // itself; four are enough for it but leave no room for a header.
  return {
      {"empty", ByteString{}, "record ends early"},
      {"three_bytes", ByteString{42, 0, 0}, "record ends early"},
      {"four_bytes", ByteString{42, 0, 0, 0}, "no quest text block"},
      {"twelve_bytes", ByteString(12, 0xFF), "no quest text block"},
      {"thirteen_zero_bytes", ByteString(13, 0), "no quest text block"},
      {"lengths_do_not_add_up", lengths_do_not_add_up, "no quest text block"},
      {"other_quest_id", write_quest_record(other_quest), "quest record 42 holds quest 176"},
      {"reward_slot_cut", quest_of_size(171), "record ends early"},
      {"choice_slot_cut", quest_of_size(247), "record ends early"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, QuestRecordFailures, testing::ValuesIn(quest_failures()), CaseName());

// Pairs with the cut cases above: 247 bytes fail and 248 pass, so the last choice slot may end
// exactly where the record does.
TEST(QuestRecords, SlotBoundariesAreInclusive) {
  EXPECT_TRUE(parse_quest_record(42, quest_of_size(248)));
  // 172 bytes hold every reward slot but not the choice slots.
  EXPECT_EQ(error_of(parse_quest_record(42, quest_of_size(172))), "record ends early");
}

TEST(QuestRecords, AFailedRecordIsCountedInTheDocument) {
  WdbFilePlan file;
  file.magic = wdb_magic("quest");
  // The second record is filed under 177 but holds quest 176. It fails alone: the document is
  // still produced, with one record and a failure count of 1.
  file.records = {{176, write_quest_record(full_quest()), {}}, {177, write_quest_record(full_quest()), {}}};
  auto document = quorvel::collection::wdb_to_json(write_wdb_file(file));
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ((*document)["failed"], 1);
  ASSERT_EQ((*document)["records"].size(), 1U);
  EXPECT_EQ((*document)["records"][0]["id"], 176);
}

}  // namespace
