// The splitter against a second splitter written independently in Python
// (tests/support/combat_log_reference.py), over generated logs: well-formed lines of every kind,
// lines near each rule's edge, and the same lines with bytes changed, cut out or doubled.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/combat_log_tests.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

namespace {

using namespace quorvel::test;

// Every choice comes from one generator, so within one build a seed and the arguments of log()
// decide the whole text. One draw added, dropped or moved changes what comes after it. Lines are
// put together from valid and nearly valid parts, and mutate() then damages some of them.
class LogMaker {
 public:
  explicit LogMaker(unsigned seed) : random_(seed) {}

  std::string log(std::size_t lines, bool final_line_feed) {
    std::string out;
    // Sometimes the player's fights come before the header, which they must not outlive.
    if (chance(30)) out += unit_line() + "\n";
    if (chance(90)) out += timestamp() + "COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,1.15.2\n";
    for (std::size_t i = 0; i < lines; ++i) {
      std::string line = any_line();
      if (chance(20)) line = mutate(std::move(line));
      out += line;
      out += chance(3) ? "\r\r\n" : "\n";
    }
    // Only the last byte goes, so a final "\r\r\n" leaves "\r\r", and an empty last line leaves
    // the line feed of the line before it. Calling pop_back() on an empty string would be
    // undefined.
    if (!final_line_feed && !out.empty()) out.pop_back();
    return out;
  }

 private:
  bool chance(unsigned percent) { return random_() % 100 < percent; }
  // Gives 0 to n - 1. n must not be zero, since the remainder would be undefined; mutate() stops
  // at an empty line for this reason.
  std::size_t below(std::size_t n) { return random_() % n; }
  template <class T>
  const T& pick(const std::vector<T>& from) {
    // The reference points into `from`, which is often a temporary, so callers must copy the value
    // before their full expression ends.
    return from[below(from.size())];
  }

  std::string timestamp() {
    std::string stamp = std::to_string(1 + below(12)) + "/" + std::to_string(1 + below(28));
    if (chance(30)) stamp += "/2024";
    stamp += " " + std::to_string(below(24)) + ":" + std::to_string(below(60)) + ":" + std::to_string(below(60));
    // Numbers are not padded: 7 comes out as ".7", and a time may read "9:5:3".
    if (chance(90)) stamp += "." + std::to_string(below(1000));
    if (chance(20)) stamp += "-5";
    if (chance(3)) return stamp + pick<std::string>({" ", "\t", "   ", ""});
    if (chance(2)) stamp[below(stamp.size())] = pick<char>({'a', '-', ' ', '.'});
    return stamp + "  ";
  }

  std::string guid() {
    // An entry listed twice is drawn twice as often: the first player has 2 chances in 19.
    static const std::vector<std::string> kGuids = {
        "Player-1234-0ABCDEF1", "Player-1234-0ABCDEF1", "Player-1234-0FEDCBA9", "Player-99-00000001",
        "Pet-0-4372-0-12-165189-0100ABCDEF", "Pet-0-1", "Creature-0-4372-0-12-1234-00001A2B3C",
        "Creature-0-4372-0-12-448-00001A2B3D", "Creature-0-4372-0-12-448-00001A2B3E", "Creature-0-4372",
        "Creature-0-1-2-3-77", "Vehicle-0-4372-0-12-33334-0000ABCDEF", "GameObject-0-4372-0-12-2843-0000ABCDEF",
        "Item-4372-0-400000012345678", "Vignette-0-4372-0-12-4127-0000ABCDEF", "0000000000000000",
        "0000000000000000", "Player-", "Creature-",
    };
    static const std::vector<std::string> kNotGuids = {"nil", "Boss-1-2", "player-1", "Creature", "", "00000000000000000"};
    return chance(95) ? pick(kGuids) : pick(kNotGuids);
  }

  std::string name() {
    // In "Gnoll, Brute" the comma lies inside the quotes, so cutting at each comma would shift the
    // later fields. The lone quote opens a text that it does not close.
    static const std::vector<std::string> kNames = {
        "\"Aly-Realm\"", "\"Gnoll-Brute\"", "\"Bob\"", "nil", "\"\"", "\"Gnoll, Brute\"", "\"Name-Realm-\"",
        "\"Siege-Cart-Mk2\"", "\"-x-\"", "\"Player-1234-0A\"", "\"a-b- c-\"", "\"", "\"Kobold \xc3\xa9lite\"",
        "Name-Realm-", "\"\"\"Odd-Name\"\"\"", "\"Rare-Spot\"",
    };
    return pick(kNames);
  }

  std::string flags() {
    static const std::vector<std::string> kValid = {"0x511", "0x548", "0xa48", "0x512", "0x1111", "0x0", "0x80000000",
                                                    "0x+511", "0x0000000511", "0xFFFFFFFF"};
    static const std::vector<std::string> kInvalid = {"0X511", "511", "0x", "0x100000000", "0x+", "0x-1"};
    // Mostly valid, so that most lines reach the rewriting.
    return chance(92) ? pick(kValid) : pick(kInvalid);
  }

  // The lowest bit is set in each of these values and clear in each of those in other_flags():
  // 0x511 ends in 1, 0x548 in 8.
  std::string own_flags() { return pick<std::string>({"0x511", "0x1111", "0x+511", "0x0000000511", "0xFFFFFFFF"}); }
  std::string other_flags() { return pick<std::string>({"0x548", "0xa48", "0x512", "0x0", "0x80000000"}); }

  std::string extra_field() {
    switch (below(6)) {
      case 0:
        return guid();
      case 1:
        return name();
      case 2:
        return std::to_string(below(100000));
      case 3:
        return "-" + std::to_string(below(1000)) + "." + std::to_string(below(100));
      case 4:
        return flags();
      default:
        return pick<std::string>({"nil", "\"Fireball\"", "\"Frost-Bolt-\"", "Player-77", "\"Player-x\"", "BUFF"});
    }
  }

  std::string unit_line() {
    static const std::vector<std::string> kEvents = {"SPELL_DAMAGE", "SWING_DAMAGE", "SPELL_HEAL", "SPELL_AURA_APPLIED",
                                                     "SPELL_CAST_SUCCESS", "UNIT_DIED", "RANGE_DAMAGE"};
    std::string source = guid();
    std::string destination = guid();
    std::string source_flags = flags();
    std::string destination_flags = flags();
    // Ten equally likely cases: five with the player's units as source, one with own flags on the
    // destination, two without a source and two between others. Whatever a case does not set keeps
    // its random value from above, invalid flags included.
    switch (below(10)) {
      case 0: case 1: case 2: case 3: case 4:  // the player's own units
        source = pick<std::string>({"Player-1234-0ABCDEF1", "Pet-0-4372-0-12-165189-0100ABCDEF"});
        source_flags = own_flags();
        break;
      case 5:
        destination_flags = own_flags();
        break;
      case 6: case 7:  // no source, on a unit that may have been fought
        source = "0000000000000000";
        source_flags = other_flags();
        destination_flags = other_flags();
        break;
      default:
        source_flags = other_flags();
        destination_flags = other_flags();
        break;
    }
    std::string line = timestamp() + pick(kEvents) + "," + source + "," + name() + "," + source_flags + ",0x0," +
                       destination + "," + name() + "," + destination_flags + ",0x0";
    // below(12) can give 0 too, so about 17.5 percent of the lines get no extra field: 10 percent
    // plus a twelfth of the other 90.
    const std::size_t extra = chance(10) ? 0 : below(12);
    for (std::size_t i = 0; i < extra; ++i) line += "," + extra_field();
    // Now and then one field short.
    if (chance(3)) line = line.substr(0, line.rfind(','));
    return line;
  }

  std::string special_line() {
    // Beside the usual events stand names one letter off, bare names without fields, and further
    // version lines, which can fall anywhere in the log.
    static const std::vector<std::string> kEvents = {
        "ZONE_CHANGE,1429,\"Elwynn Forest\",0", "MAP_CHANGE,1429,\"Elwynn\",1,2,3,4",
        "ENCOUNTER_START,2847,\"Boss-Name-\",14,20,2549", "ENCOUNTER_END,2847,\"Boss\",14,20,1",
        "COMBAT_LOG_VERSION,21,ADVANCED_LOG_ENABLED,0", "COMBAT_LOG_VERSION", "ENCOUNTER_END,Player-1234-0ABCDEF1",
        "ZONE_CHANGED,1,2", "ZONE_CHANGEX,1,2,3,4,5,6,7,8,9", "MAP_CHANGE", "ENCOUNTER_START,Player-x"};
    return timestamp() + pick(kEvents);
  }

  std::string any_line() {
    const std::size_t roll = below(100);
    if (roll < 80) return unit_line();
    if (roll < 93) return special_line();
    if (roll < 97) return "";
    return pick<std::string>({"garbage", "4/12 21:15:03.123 SPELL_DAMAGE", "\r", "  SPELL_DAMAGE"});
  }

  std::string mutate(std::string line) {
    // Some of these are invalid UTF-8: a lone 0xff, sequences cut short, an encoded surrogate and
    // an overlong slash. "\n" splits a line in two, so a log may hold more lines than were asked
    // for.
    static const std::vector<std::string> kInserts = {",", "\"", "-", " ", "  ", "\r", "\xff", "\xc3", "\xe2\x82",
                                                      "\xed\xa0\x80", "\xc0\xaf", "P", "0", "\n", "Player-7", "0x1"};
    const std::size_t rounds = 1 + below(3);
    // Erasing can empty the line, and below(0) must not be called, so the rounds stop there.
    for (std::size_t r = 0; r < rounds && !line.empty(); ++r) {
      const std::size_t at = below(line.size());
      switch (below(4)) {
        case 0:
          line.replace(at, 1, pick(kInserts));
          break;
        case 1:
          line.insert(at, pick(kInserts));
          break;
        case 2:
          line.erase(at, 1 + below(8));
          break;
        default:
          // Doubles up to 29 characters, fewer near the end: "abcdef" with position 2 and length 3
          // becomes "abcdecdef".
          line.insert(at, line.substr(at, below(30)));
          break;
      }
    }
    return line;
  }

  std::mt19937 random_;
};

TEST(CombatLogReference, SameChunksCountsAndPseudonymCalls) {
  const std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/support/combat_log_reference.py";
  const TempFolder folder;
  struct Case {
    unsigned seed;
    std::size_t lines;
    std::size_t limit;
    bool final_line_feed;
  };
  // The seed also names the log's file, so two cases must not share one. The limits run from 150
  // bytes, for many small chunks, to 1 << 20, which a log of 200 lines does not come near.
  const Case cases[] = {
      {1, 3000, 400, true},   {2, 3000, 2000, false}, {3, 3000, 25000, true},
      {4, 3000, quorvel::collection::kMaxCombatLogChunkBytes, false},     {5, 500, 150, true},
      {6, 4000, 8192, true},  {7, 200, 1 << 20, false}, {8, 3000, 3000, true},
  };
  // One run of the reference for all logs: the interpreter is slow to start.
  std::vector<std::string> command = {"python3", script};
  std::vector<std::string> logs;
  for (const Case& c : cases) {
    LogMaker maker(c.seed);
    logs.push_back(maker.log(c.lines, c.final_line_feed));
    const auto path = folder / ("log-" + std::to_string(c.seed) + ".txt");
    write_file(path, logs.back());
    // The script gets pairs of path and limit, and its results are matched to the cases by index,
    // so both must keep this order.
    command.push_back(path.string());
    command.push_back(std::to_string(c.limit));
  }
  const ProcessResult reference = run_process(command);
  ASSERT_EQ(reference.exit_code, 0) << reference.output;
  // With exceptions off, bad JSON gives a discarded value, which is not an array, so the next
  // check fails and prints the script's output.
  const nlohmann::json results = nlohmann::json::parse(reference.output, nullptr, false);
  ASSERT_TRUE(results.is_array()) << reference.output;
  ASSERT_EQ(results.size(), std::size(cases));

  std::size_t kept_lines = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const nlohmann::json& expected = results[i];
    const SplitRun run = split_text(logs[i], SplitOptions{}.limit(c.limit));
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(run.result->lines_read, expected["lines_read"].get<std::uint64_t>()) << c.seed;
    EXPECT_EQ(run.result->lines_written, expected["lines_written"].get<std::uint64_t>()) << c.seed;
    EXPECT_EQ(run.result->lines_failed, expected["lines_failed"].get<std::uint64_t>()) << c.seed;
    EXPECT_EQ(run.chunks(), expected["chunks"].get<std::vector<std::string>>()) << c.seed;
    // The lists must match in order and repeats too, so one extra or missing call fails the case.
    EXPECT_EQ(run.calls, expected["calls"].get<std::vector<std::string>>()) << c.seed;
    kept_lines += run.result->lines_written;
    // Each run must reach every outcome, or it compares too little.
    EXPECT_GT(run.result->lines_failed, 0u) << c.seed;
    EXPECT_LT(run.result->lines_written + run.result->lines_failed, run.result->lines_read) << c.seed;
  }
  // The cases ask for 19700 lines together, so roughly a quarter must be kept.
  EXPECT_GT(kept_lines, 5000u);
}

}  // namespace
