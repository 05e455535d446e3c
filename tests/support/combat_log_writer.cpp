/*
 * Builds a synthetic combat log line by line and hands the text to a file or a string. The
 * constructor fills the pools of creature and player GUIDs; produce then emits the header and asks
 * make_line for numbered lines until the size is reached. The line number sets the time stamp and
 * the rare special events, while random_ decides the rest. Pools and lines draw from that one
 * sequence, so an added or removed draw changes everything after it, and a second log from the
 * same writer has other lines.
 */
#include "support/combat_log_writer.hpp"

namespace quorvel::test {

// splitmix64: fast and the same on every machine.
std::uint64_t CombatLogWriter::Random::next() {
  // The state steps by a fixed odd constant and wraps modulo 2^64; the shifts and multiplications
  // only scramble the returned copy.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

CombatLogWriter::CombatLogWriter() {
  char id[32];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(id, sizeof id, "%d-0000%06X", 400 + static_cast<int>(random_.below(3000)),
                  static_cast<unsigned>(random_.below(0xFFFFFF)));
    creatures_.push_back(std::string("Creature-0-5250-0-12-") + id);
  }
  for (int i = 0; i < 40; ++i) {
    std::snprintf(id, sizeof id, "Player-4395-0%07X", static_cast<unsigned>(random_.below(0xFFFFFFF)));
    players_.push_back(id);
  }
}

template <typename Put>
void CombatLogWriter::produce(std::uint64_t bytes, Put put) {
  put(kHeader);
  std::string line;
  std::uint64_t written = kHeader.size();
  // The size is checked before each line, so the log ends on a whole line and may pass `bytes` by
  // part of one. A target no larger than the header gives the header alone.
  for (std::size_t n = 0; written < bytes; ++n) {
    line.clear();
    make_line(n, line);
    // `line` is reused, so `put` must consume the view before it returns.
    put(line);
    written += line.size();
  }
}

void CombatLogWriter::write(std::FILE* out, std::uint64_t bytes) {
  produce(bytes, [out](std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); });
}

std::string CombatLogWriter::text(std::uint64_t bytes) {
  std::string out;
  // The extra 512 bytes leave room for the last line to run past the target without a
  // reallocation.
  out.reserve(static_cast<std::size_t>(bytes) + 512);
  produce(bytes, [&out](std::string_view text) { out.append(text); });
  return out;
}

void CombatLogWriter::stamp(std::size_t n, std::string& line) {
  char text[32];
  // Forty lines share a second, 25 ms apart: n = 41 gives 21:00:01.025.
  const std::size_t seconds = 21 * 3600 + n / 40;
  std::snprintf(text, sizeof text, "4/12 %zu:%02zu:%02zu.%03zu  ", seconds / 3600 % 24, seconds / 60 % 60,
                seconds % 60, n * 25 % 1000);
  line += text;
}

// Unit GUID, name and flags.
void CombatLogWriter::unit(std::string& line, std::string_view guid, std::string_view name, std::string_view flags) {
  // Ends with a comma, so the caller appends the next field directly; advanced and spell leave
  // theirs off.
  line += guid;
  line += ",\"";
  line += name;
  line += "\",";
  line += flags;
  line += ",0x0,";
}

// The advanced-logging block: the unit's own state, then the event's amounts.
void CombatLogWriter::advanced(std::string& line, std::string_view guid, bool damage) {
  char text[256];
  line += guid;
  // The padded widths match the ranges drawn: a fraction of 5 out of 100 must print as .05, not
  // .5.
  std::snprintf(text, sizeof text,
                ",0000000000000000,%zu,%zu,0,0,%zu,0,1,%zu,100,0,-%zu.%02zu,-%zu.%02zu,1429,%zu.%04zu,%zu",
                random_.below(5000), 5000 + random_.below(100), random_.below(3000), random_.below(100),
                8000 + random_.below(1000), random_.below(100), 100 + random_.below(300), random_.below(100),
                random_.below(6), random_.below(10000), 10 + random_.below(50));
  line += text;
  if (damage) {
    // The shift gives a single bit from 1 to 64, and size_t{1} gives it the type %zu expects.
    std::snprintf(text, sizeof text, ",%zu,%zu,%zu,0,0,0,%s,nil,nil", 20 + random_.below(900), random_.below(2) * 12,
                  std::size_t{1} << random_.below(7), random_.below(5) == 0 ? "1" : "nil");
    line += text;
  }
}

// Spell id, name and school.
void CombatLogWriter::spell(std::string& line) {
  static constexpr std::string_view kSpells[] = {"\"Fireball\",0x4", "\"Frostbolt\",0x10", "\"Arcane Missiles\",0x40",
                                                 "\"Shadow Word: Pain\",0x20"};
  line += std::to_string(100 + random_.below(30000));
  line += ',';
  line += kSpells[random_.below(4)];
}

void CombatLogWriter::make_line(std::size_t n, std::string& line) {
  stamp(n, line);
  if (n % 4000 == 3999) {
    line += n % 8000 == 3999 ? "ENCOUNTER_START,1084,\"Onyxia\",9,40,249\n" : "ZONE_CHANGE,1429,\"Elwynn Forest\",0\n";
    return;
  }
  const std::string& creature = creatures_[random_.below(creatures_.size())];
  const std::string& player = players_[random_.below(players_.size())];
  // Out of 100 rolls, 45 are spell damage, 10 casts, 10 pet swings, 13 creature hits, 8 aura
  // removals and 14 other players' spells.
  const std::size_t roll = random_.below(100);
  if (roll < 55) {  // the player's spells
    line += roll < 45 ? "SPELL_DAMAGE," : "SPELL_CAST_SUCCESS,";
    unit(line, kPlayer, kPlayerName, "0x511");
    unit(line, creature, "Defias Pillager", "0x10a48");
    spell(line);
    line += ',';
    // The threshold must match the one that chose the event name, since only SPELL_DAMAGE carries
    // the amounts.
    advanced(line, kPlayer, roll < 45);
  } else if (roll < 65) {  // the pet's swings
    line += "SWING_DAMAGE,";
    unit(line, kPet, kPetName, "0x1111");
    unit(line, creature, "Gnoll Brute", "0x10a48");
    advanced(line, kPet, true);
  } else if (roll < 78) {  // creatures hitting the player
    line += "SWING_DAMAGE_LANDED,";
    unit(line, creature, "Defias Pillager", "0x10a48");
    unit(line, kPlayer, kPlayerName, "0x511");
    advanced(line, creature, true);
  } else if (roll < 86) {  // auras running out on units the player fought
    // The source is written by hand because unit() would put quotes around nil.
    line += "SPELL_AURA_REMOVED,0000000000000000,nil,0x80000000,0x80000000,";
    line += creature;
    line += ",\"Defias Pillager\",0x10a48,0x0,";
    spell(line);
    line += ",DEBUFF";
  } else {  // other players' fights
    line += "SPELL_DAMAGE,";
    unit(line, player, kOtherName, "0x548");
    unit(line, creature, "Kobold Miner", "0x10a48");
    spell(line);
    line += ',';
    advanced(line, player, true);
  }
  line += '\n';
}

}  // namespace quorvel::test
