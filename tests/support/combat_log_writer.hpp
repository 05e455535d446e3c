#pragma once
// A real-shaped combat log: the header, the recording player's spells with advanced logging, the
// pet's swings, creatures hitting the player, auras running out on units the player fought, other
// players' fights, and now and then a zone change or an encounter start. Lines average about 290
// bytes; the same seed gives the same log on every machine.
//
//   std::string log = test::CombatLogWriter().text(64 * 1024);
//   test::CombatLogWriter().write(file, 2048ull << 20);    // the benchmark's 2 GiB

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

class CombatLogWriter {
 public:
  // The identities the log names, so that a test can look for any of them in what is sent.
  static constexpr std::string_view kPlayer = "Player-4395-01C5EEA9";
  static constexpr std::string_view kPlayerName = "Aly-Stitches";
  static constexpr std::string_view kPet = "Pet-0-4395-0-12-165189-0100ABCDEF";
  static constexpr std::string_view kPetName = "Wolfie";
  static constexpr std::string_view kOtherName = "Bob-Stitches";
  static constexpr std::string_view kHeader =
      "4/12 21:00:00.000  COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,1.15.2,PROJECT_ID,2\n";

  CombatLogWriter();

  // The header and then whole lines until at least `bytes` are written.
  void write(std::FILE* out, std::uint64_t bytes);
  std::string text(std::uint64_t bytes);

  const std::vector<std::string>& creatures() const { return creatures_; }
  const std::vector<std::string>& other_players() const { return players_; }

 private:
  class Random {
   public:
    std::uint64_t next();
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

   private:
    std::uint64_t state_ = 20240412;
  };

  template <typename Put>
  void produce(std::uint64_t bytes, Put put);
  void make_line(std::size_t n, std::string& line);
  void stamp(std::size_t n, std::string& line);
  void unit(std::string& line, std::string_view guid, std::string_view name, std::string_view flags);
  void advanced(std::string& line, std::string_view guid, bool damage);
  void spell(std::string& line);

  Random random_;
  std::vector<std::string> creatures_;
  std::vector<std::string> players_;
};

}  // namespace quorvel::test
