// Combat-log preparation on one thread: split and rewrite a large generated log read from disk,
// and gzip-then-Base64 every chunk as it comes, dropping it afterwards (as the upload would once
// the chunk is encrypted). The log is written once to a file that bench/combat-log-vs-gzip.sh
// also hands to gzip and libdeflate-gzip.
//
//   QUORVEL_BENCH_COMBAT_LOG_MIB   size of the generated log (default 256; 2048 for the 2 GiB case)
//   QUORVEL_BENCH_COMBAT_LOG_FILE  where the log is kept (default in the temporary folder)
//   --generate-only                write the log if it is missing, then stop
//
// Lines average about 290 bytes; most are the player's own fights. The pseudonym is SHA-256 of a
// per-user key and the GUID, as the upload computes it; a second run keeps each GUID's pseudonym
// once it has been computed, to show what that part costs.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sodium.h>

#include "collection/combat_log.hpp"

namespace {

using namespace quorvel::collection;

std::size_t log_mib() {
  const char* text = std::getenv("QUORVEL_BENCH_COMBAT_LOG_MIB");
  const long value = text ? std::strtol(text, nullptr, 10) : 0;
  return value > 0 ? static_cast<std::size_t>(value) : 256;
}

std::filesystem::path log_path() {
  if (const char* path = std::getenv("QUORVEL_BENCH_COMBAT_LOG_FILE"); path && *path) return path;
  return std::filesystem::temp_directory_path() / ("quorvel-bench-combat-" + std::to_string(log_mib()) + "mib.txt");
}

// splitmix64: fast and the same on every machine, so every run sees the same log.
class Random {
 public:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_ = 20240412;
};

class LogWriter {
 public:
  LogWriter() {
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

  void write(std::FILE* out, std::size_t bytes) {
    std::string line;
    std::size_t written = 0;
    std::fputs("4/12 21:00:00.000  COMBAT_LOG_VERSION,20,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,1.15.2,PROJECT_ID,2\n", out);
    for (std::size_t n = 0; written < bytes; ++n) {
      line.clear();
      make_line(n, line);
      std::fwrite(line.data(), 1, line.size(), out);
      written += line.size();
    }
  }

 private:
  static constexpr std::string_view kMe = "Player-4395-01C5EEA9";
  static constexpr std::string_view kPet = "Pet-0-4395-0-12-165189-0100ABCDEF";

  void stamp(std::size_t n, std::string& line) {
    char text[32];
    const std::size_t seconds = 21 * 3600 + n / 40;
    std::snprintf(text, sizeof text, "4/12 %zu:%02zu:%02zu.%03zu  ", seconds / 3600 % 24, seconds / 60 % 60,
                  seconds % 60, n * 25 % 1000);
    line += text;
  }

  // Unit GUID, name and flags.
  void unit(std::string& line, std::string_view guid, std::string_view name, std::string_view flags) {
    line += guid;
    line += ",\"";
    line += name;
    line += "\",";
    line += flags;
    line += ",0x0,";
  }

  // The advanced-logging block: the unit's own state, then the event's amounts.
  void advanced(std::string& line, std::string_view guid, bool damage) {
    char text[256];
    line += guid;
    std::snprintf(text, sizeof text,
                  ",0000000000000000,%zu,%zu,0,0,%zu,0,1,%zu,100,0,-%zu.%02zu,-%zu.%02zu,1429,%zu.%04zu,%zu",
                  random_.below(5000), 5000 + random_.below(100), random_.below(3000), random_.below(100),
                  8000 + random_.below(1000), random_.below(100), 100 + random_.below(300), random_.below(100),
                  random_.below(6), random_.below(10000), 10 + random_.below(50));
    line += text;
    if (damage) {
      std::snprintf(text, sizeof text, ",%zu,%zu,%zu,0,0,0,%s,nil,nil", 20 + random_.below(900), random_.below(2) * 12,
                    std::size_t{1} << random_.below(7), random_.below(5) == 0 ? "1" : "nil");
      line += text;
    }
  }

  // Spell id, name and school.
  void spell(std::string& line) {
    static constexpr std::string_view kSpells[] = {"\"Fireball\",0x4", "\"Frostbolt\",0x10", "\"Arcane Missiles\",0x40",
                                                   "\"Shadow Word: Pain\",0x20"};
    line += std::to_string(100 + random_.below(30000));
    line += ',';
    line += kSpells[random_.below(4)];
  }

  void make_line(std::size_t n, std::string& line) {
    stamp(n, line);
    if (n % 4000 == 3999) {
      line += n % 8000 == 3999 ? "ENCOUNTER_START,1084,\"Onyxia\",9,40,249\n" : "ZONE_CHANGE,1429,\"Elwynn Forest\",0\n";
      return;
    }
    const std::string& creature = creatures_[random_.below(creatures_.size())];
    const std::string& player = players_[random_.below(players_.size())];
    const std::size_t roll = random_.below(100);
    if (roll < 55) {  // the player's spells
      line += roll < 45 ? "SPELL_DAMAGE," : "SPELL_CAST_SUCCESS,";
      unit(line, kMe, "Aly-Stitches", "0x511");
      unit(line, creature, "Defias Pillager", "0x10a48");
      spell(line);
      line += ',';
      advanced(line, kMe, roll < 45);
    } else if (roll < 65) {  // the pet's swings
      line += "SWING_DAMAGE,";
      unit(line, kPet, "Wolfie", "0x1111");
      unit(line, creature, "Gnoll Brute", "0x10a48");
      advanced(line, kPet, true);
    } else if (roll < 78) {  // creatures hitting the player
      line += "SWING_DAMAGE_LANDED,";
      unit(line, creature, "Defias Pillager", "0x10a48");
      unit(line, kMe, "Aly-Stitches", "0x511");
      advanced(line, creature, true);
    } else if (roll < 86) {  // auras running out on units the player fought
      line += "SPELL_AURA_REMOVED,0000000000000000,nil,0x80000000,0x80000000,";
      line += creature;
      line += ",\"Defias Pillager\",0x10a48,0x0,";
      spell(line);
      line += ",DEBUFF";
    } else {  // other players' fights
      line += "SPELL_DAMAGE,";
      unit(line, player, "Bob-Stitches", "0x548");
      unit(line, creature, "Kobold Miner", "0x10a48");
      spell(line);
      line += ',';
      advanced(line, player, true);
    }
    line += '\n';
  }

  Random random_;
  std::vector<std::string> creatures_;
  std::vector<std::string> players_;
};

// Writes the log unless a file of at least the asked size is already there.
const std::filesystem::path& ensure_log() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = log_path();
    const std::size_t bytes = log_mib() << 20;
    std::error_code error;
    if (std::filesystem::file_size(file, error) >= bytes && !error) return file;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"), std::fclose);
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      std::exit(1);
    }
    std::setvbuf(out.get(), nullptr, _IOFBF, 1 << 20);
    LogWriter().write(out.get(), bytes);
    return file;
  }();
  return path;
}

// The per-user key of the pseudonyms: any 64 hexadecimal digits.
constexpr std::string_view kUserKey = "5f1c0a9e7d3b2a4c6e8f0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f";

std::string sha256_pseudonym(std::string_view guid) {
  std::string text;
  text.reserve(kUserKey.size() + 1 + guid.size());
  text.append(kUserKey);
  text.push_back('|');
  text.append(guid);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[13];
  sodium_bin2hex(hex, sizeof hex, digest, 6);
  return std::string(hex, 12);
}

enum class Work { kSplitOnly, kSplitAndPack };

void run(benchmark::State& state, Work work, bool remember_pseudonyms) {
  const std::filesystem::path& path = ensure_log();
  std::size_t input = 0;
  std::size_t chunk_bytes = 0;
  std::size_t base64_bytes = 0;
  std::size_t gzip_bytes = 0;
  CombatLogChunks counts;
  for (auto _ : state) {
    input = chunk_bytes = base64_bytes = gzip_bytes = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
      state.SkipWithError("the log cannot be opened");
      return;
    }
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    const CombatLogReader read = [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
      const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file.get());
      if (count == 0 && std::ferror(file.get())) return std::unexpected(std::string("read failed"));
      input += count;
      return count;
    };
    std::unordered_map<std::string, std::string, TransparentStringHash, std::equal_to<>> known;
    const PseudonymFn pseudonym = [&](std::string_view guid) {
      if (!remember_pseudonyms) return sha256_pseudonym(guid);
      auto found = known.find(guid);
      if (found == known.end()) found = known.emplace(guid, sha256_pseudonym(guid)).first;
      return found->second;
    };
    const CombatLogSink sink = [&](std::string_view chunk) -> std::expected<void, std::string> {
      chunk_bytes += chunk.size();
      if (work == Work::kSplitOnly) return {};
      auto packed = gzip_base64(as_bytes(chunk));
      if (!packed) return std::unexpected(packed.error());
      base64_bytes += packed->size();
      const std::size_t padding = packed->ends_with("==") ? 2 : packed->ends_with('=') ? 1 : 0;
      gzip_bytes += packed->size() / 4 * 3 - padding;
      return {};
    };
    auto result = split_combat_log(read, pseudonym, sink);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    counts = *result;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input));
  state.counters["log_mib"] = static_cast<double>(input) / (1 << 20);
  state.counters["chunks"] = static_cast<double>(counts.chunks);
  state.counters["lines_read"] = static_cast<double>(counts.lines_read);
  state.counters["lines_written"] = static_cast<double>(counts.lines_written);
  state.counters["chunk_mib"] = static_cast<double>(chunk_bytes) / (1 << 20);
  if (work == Work::kSplitAndPack) {
    state.counters["gzip_bytes"] = static_cast<double>(gzip_bytes);
    state.counters["base64_bytes"] = static_cast<double>(base64_bytes);
  }
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_SplitRewriteRememberedPseudonyms(benchmark::State& state) { run(state, Work::kSplitOnly, true); }
void BM_SplitRewriteGzipBase64(benchmark::State& state) { run(state, Work::kSplitAndPack, false); }
void BM_SplitRewriteGzipBase64RememberedPseudonyms(benchmark::State& state) { run(state, Work::kSplitAndPack, true); }

BENCHMARK(BM_SplitRewriteRememberedPseudonyms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplitRewriteGzipBase64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplitRewriteGzipBase64RememberedPseudonyms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--generate-only") {
      std::printf("%s\n", ensure_log().c_str());
      return 0;
    }
  }
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
