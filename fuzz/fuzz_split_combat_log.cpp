// Any bytes as a combat log: the first byte picks how much each read gives, the second the cut
// size, the rest is the log. Every chunk begins with the header line and ends with a line feed,
// is valid UTF-8, names no player GUID and passes the cut size only with a single line; the same
// log read in whole blocks gives the same chunks and counts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "collection/combat_log.hpp"
#include "collection/utf8.hpp"

namespace {

using namespace quorvel::collection;

struct Run {
  CombatLogChunks counts;
  std::vector<std::string> handed;
};

Run split(std::string_view log, std::size_t piece, std::size_t limit) {
  Run run;
  std::size_t offset = 0;
  const CombatLogReader read = [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
    const std::size_t count = std::min({piece, buffer.size(), log.size() - offset});
    std::memcpy(buffer.data(), log.data() + offset, count);
    offset += count;
    return count;
  };
  const PseudonymFn pseudonym = [](std::string_view guid) {
    return std::string(12, "0123456789abcdef"[guid.size() % 16]);
  };
  const CombatLogSink sink = [&](std::string_view chunk) -> std::expected<void, std::string> {
    run.handed.emplace_back(chunk);
    return {};
  };
  auto result = split_combat_log(read, pseudonym, sink, limit);
  if (!result) std::abort();  // neither the reader nor the sink ever fails here
  run.counts = *result;
  return run;
}

bool names_player_guid(std::string_view text) {
  for (std::size_t at = text.find("Player-"); at != std::string_view::npos; at = text.find("Player-", at + 1)) {
    if (at + 7 < text.size() && text[at + 7] >= '0' && text[at + 7] <= '9') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + std::size_t{data[0]} * 37;
  const std::size_t limit = 64 + std::size_t{data[1]} * 8;
  const std::string_view log(reinterpret_cast<const char*>(data + 2), size - 2);

  const Run run = split(log, piece, limit);
  const CombatLogChunks& counts = run.counts;
  if (counts.lines_written + counts.lines_failed > counts.lines_read) std::abort();
  if (counts.chunks != 0 && counts.chunks != run.handed.size()) std::abort();
  if (!run.handed.empty()) {
    const std::string& first = run.handed.front();
    const std::string_view header(first.data(), first.find('\n') + 1);
    if (header.find("COMBAT_LOG_VERSION,") == std::string_view::npos) std::abort();
    for (const std::string& chunk : run.handed) {
      if (!chunk.starts_with(header) || !chunk.ends_with('\n')) std::abort();
      if (!quorvel::collection::is_valid_utf8(chunk) || names_player_guid(chunk)) std::abort();
      const auto lines = static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
      if (chunk.size() > limit && lines > 2) std::abort();
    }
  }

  const Run whole = split(log, kCombatLogReadBlockBytes, limit);
  if (whole.handed != run.handed || whole.counts.lines_read != counts.lines_read ||
      whole.counts.lines_written != counts.lines_written || whole.counts.lines_failed != counts.lines_failed ||
      whole.counts.chunks != counts.chunks) {
    std::abort();
  }
  return 0;
}
