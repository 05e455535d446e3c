#pragma once
// Helpers shared by the combat-log tests: a log served from memory in pieces of a chosen size, a
// sink that keeps every chunk, and pseudonym functions that record their calls.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection/combat_log.hpp"

namespace quorvel::test {

// The first 12 hexadecimal digits of the 64-bit FNV-1a digest of the GUID; the reference
// splitter (combat_log_reference.py) computes the same.
inline std::string fnv_pseudonym(std::string_view guid) {
  std::uint64_t value = 0xCBF29CE484222325ULL;
  for (const char c : guid) {
    value ^= static_cast<unsigned char>(c);
    value *= 0x100000001B3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
  return std::string(hex, 12);
}

// One run of split_combat_log over a text held in memory.
struct SplitRun {
  std::expected<collection::CombatLogChunks, std::string> result;
  std::vector<std::string> handed;  // every chunk the sink was given, kept or not
  std::vector<std::string> calls;   // every GUID the pseudonym function was given
  // The chunks the result counts: those handed over when the result has any, else none.
  std::vector<std::string> chunks() const {
    return result && result->chunks > 0 ? handed : std::vector<std::string>{};
  }
};

struct SplitOptions {
  std::size_t chunk_limit = collection::kMaxCombatLogChunkBytes;
  std::size_t piece = collection::kCombatLogReadBlockBytes;  // most bytes one read gives
  std::optional<std::size_t> fail_read_at;                   // a read error once this many bytes are read
  std::optional<std::size_t> fail_sink_at;                   // the sink refuses its chunk with this index

  SplitOptions limit(std::size_t bytes) const { return with(&SplitOptions::chunk_limit, bytes); }
  SplitOptions pieces_of(std::size_t bytes) const { return with(&SplitOptions::piece, bytes); }
  SplitOptions read_fails_at(std::size_t offset) const { return with(&SplitOptions::fail_read_at, offset); }
  SplitOptions sink_fails_at(std::size_t index) const { return with(&SplitOptions::fail_sink_at, index); }

 private:
  template <class Member>
  SplitOptions with(Member SplitOptions::*member, std::size_t value) const {
    SplitOptions copy = *this;
    copy.*member = value;
    return copy;
  }
};

inline constexpr std::string_view kReadError = "the disk went away";
inline constexpr std::string_view kSinkError = "the chunk could not be packed";

inline SplitRun split_text(std::string_view log, const SplitOptions& options = {},
                           std::string (*name)(std::string_view) = fnv_pseudonym) {
  SplitRun run;
  std::size_t offset = 0;
  const collection::CombatLogReader read =
      [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
    if (options.fail_read_at && offset >= *options.fail_read_at) return std::unexpected(std::string(kReadError));
    std::size_t count = std::min({options.piece, buffer.size(), log.size() - offset});
    if (options.fail_read_at) count = std::min(count, *options.fail_read_at - offset);
    std::memcpy(buffer.data(), log.data() + offset, count);
    offset += count;
    return count;
  };
  const collection::PseudonymFn pseudonym = [&](std::string_view guid) {
    run.calls.emplace_back(guid);
    return name(guid);
  };
  const collection::CombatLogSink sink = [&](std::string_view chunk) -> std::expected<void, std::string> {
    run.handed.emplace_back(chunk);
    if (options.fail_sink_at && run.handed.size() - 1 == *options.fail_sink_at) {
      return std::unexpected(std::string(kSinkError));
    }
    return {};
  };
  run.result = collection::split_combat_log(read, pseudonym, sink, options.chunk_limit);
  return run;
}

}  // namespace quorvel::test
