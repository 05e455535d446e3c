// The combat-log splitter and line rewriter, and the gzip-then-Base64 packing of a chunk.

#include "collection/combat_log.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include <libdeflate.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cache_io.hpp"
#include "collection/base64.hpp"
#include "collection/hex.hpp"
#include "collection/saved_table.hpp"
#include "collection/utf8.hpp"
#include "collection/wdb.hpp"

namespace quorvel::collection {

namespace {

using detail::fail;

constexpr std::string_view kEmptyGuid = "0000000000000000";
constexpr std::string_view kHeaderStart = "COMBAT_LOG_VERSION,";
constexpr std::array<std::string_view, 5> kSpecialEvents = {"COMBAT_LOG_VERSION", "ZONE_CHANGE", "MAP_CHANGE",
                                                            "ENCOUNTER_START", "ENCOUNTER_END"};
constexpr int kGzipLevel = 6;

enum class Kind : std::uint8_t { kPlayer, kCreature, kPet, kGameObject, kVehicle, kItem, kVignette, kNone };

constexpr std::array<std::string_view, 7> kKindNames = {"Player", "Creature", "Pet",     "GameObject",
                                                        "Vehicle", "Item",     "Vignette"};

constexpr std::string_view name_of(Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

bool begins_kind(std::string_view field, Kind kind) {
  const std::string_view name = name_of(kind);
  return field.size() > name.size() && field[name.size()] == '-' && field.starts_with(name);
}

// Dispatches on the first letter: this runs for every field of every kept line.
Kind kind_of(std::string_view field) {
  if (field.empty()) return Kind::kNone;
  switch (field[0]) {
    case 'P':
      if (begins_kind(field, Kind::kPlayer)) return Kind::kPlayer;
      if (begins_kind(field, Kind::kPet)) return Kind::kPet;
      return Kind::kNone;
    case 'C':
      return begins_kind(field, Kind::kCreature) ? Kind::kCreature : Kind::kNone;
    case 'G':
      return begins_kind(field, Kind::kGameObject) ? Kind::kGameObject : Kind::kNone;
    case 'V':
      if (begins_kind(field, Kind::kVehicle)) return Kind::kVehicle;
      if (begins_kind(field, Kind::kVignette)) return Kind::kVignette;
      return Kind::kNone;
    case 'I':
      return begins_kind(field, Kind::kItem) ? Kind::kItem : Kind::kNone;
    default:
      return Kind::kNone;
  }
}

bool carries_id(Kind kind) {
  return kind == Kind::kPet || kind == Kind::kCreature || kind == Kind::kVehicle || kind == Kind::kGameObject;
}

bool is_unit_guid(std::string_view field) { return field == kEmptyGuid || kind_of(field) != Kind::kNone; }

bool is_special_event(std::string_view name) {
  return std::find(kSpecialEvents.begin(), kSpecialEvents.end(), name) != kSpecialEvents.end();
}

bool begins_with_special_event(std::string_view text) {
  return std::any_of(kSpecialEvents.begin(), kSpecialEvents.end(),
                     [text](std::string_view name) { return text.starts_with(name); });
}

// "Player-" directly followed by a digit: what is left of a player GUID that was not rewritten.
bool names_player_guid(std::string_view text) {
  constexpr std::string_view kPlayerDash = "Player-";
  for (std::size_t at = text.find(kPlayerDash); at != std::string_view::npos; at = text.find(kPlayerDash, at + 1)) {
    const std::size_t next = at + kPlayerDash.size();
    if (next < text.size() && text[next] >= '0' && text[next] <= '9') return true;
  }
  return false;
}

std::string_view trim_quotes(std::string_view text) {
  const std::size_t first = text.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('"') - first + 1);
}

// A quoted text that still looks like the start of a "Name-Realm-..." unit reference.
bool looks_like_cut_unit_name(std::string_view field) {
  const std::string_view inner = trim_quotes(field);
  return inner.size() < field.size() && !inner.empty() && inner.back() == '-' &&
         inner.find(' ') == std::string_view::npos && std::count(inner.begin(), inner.end(), '-') >= 2;
}

// The sixth '-'-separated part of a GUID, or "0" when it has fewer parts.
std::string_view guid_id(std::string_view guid) {
  std::size_t start = 0;
  int dashes = 0;
  for (std::size_t i = 0; i < guid.size(); ++i) {
    if (guid[i] != '-') continue;
    ++dashes;
    if (dashes == 5) start = i + 1;
    if (dashes == 6) return guid.substr(start, i - start);
  }
  return dashes == 5 ? guid.substr(start) : "0";
}

// Walks the commas and double quotes of the text; with SSE2, sixteen bytes are tested at once and
// the matches taken from a bit mask, as fields are short.
void fill_fields(std::string_view text, std::vector<std::string_view>& fields) {
  fields.clear();
  bool quoted = false;
  std::size_t start = 0;
  const auto take = [&](std::size_t i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  };
  std::size_t block = 0;
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  for (; text.size() - block >= 16; block += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + block));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, quote))));
    for (; mask != 0; mask &= mask - 1) take(block + static_cast<std::size_t>(std::countr_zero(mask)));
  }
#endif
  for (std::size_t i = block; i < text.size(); ++i) {
    if (text[i] == ',' || text[i] == '"') take(i);
  }
  fields.push_back(text.substr(start));
}

void remember(FoughtUnits& fought, std::string_view guid) {
  if (guid == kEmptyGuid || kind_of(guid) == Kind::kPlayer) return;
  if (fought.find(guid) == fought.end()) fought.emplace(guid);
}

// The rewriter proper, writing into caller-owned buffers so that the splitter reuses them for
// every line.
RewriteOutcome::Kind rewrite_into(std::string_view event_text, FoughtUnits& fought, const PseudonymFn& pseudonym,
                                  std::vector<std::string_view>& fields, std::string& out) {
  using Outcome = RewriteOutcome::Kind;
  out.clear();
  fill_fields(event_text, fields);

  if (is_special_event(fields[0])) {
    if (names_player_guid(event_text)) return Outcome::kFailed;
    out.assign(event_text);
    return Outcome::kKept;
  }
  if (fields.size() < 9) return Outcome::kFailed;
  if (!is_unit_guid(fields[1]) || !is_unit_guid(fields[5])) return Outcome::kFailed;
  const auto source_flags = parse_unit_flags(fields[3]);
  const auto destination_flags = parse_unit_flags(fields[7]);
  if (!source_flags || !destination_flags) return Outcome::kFailed;

  const bool own_source = (*source_flags & 1U) != 0;
  const bool own_destination = (*destination_flags & 1U) != 0;
  if (own_source) remember(fought, fields[5]);
  if (own_destination) remember(fought, fields[1]);
  if (!own_source && !own_destination && !(fields[1] == kEmptyGuid && fought.contains(fields[5]))) {
    return Outcome::kDropped;
  }

  // Fields that stay as they are are copied in runs, commas and all, up to the next field that
  // changes: most of a line is numbers.
  bool refused = false;
  std::size_t copied = 0;
  const auto copy_up_to = [&](std::string_view field) {
    const auto at = static_cast<std::size_t>(field.data() - event_text.data());
    out.append(event_text.substr(copied, at - copied));
    copied = at + field.size();
  };
  const auto check = [&](std::string_view field) {
    if (!field.empty() && (field.front() == '"' || field.back() == '"') && looks_like_cut_unit_name(field)) {
      refused = true;
    }
  };
  Kind previous = Kind::kNone;
  for (const std::string_view field : fields) {
    const Kind kind = kind_of(field);
    if (kind != Kind::kNone) {
      copy_up_to(field);
      const std::size_t start = out.size();
      out.append(name_of(kind));
      out.append("-x-");
      if (carries_id(kind)) {
        out.append(guid_id(field));
        out.push_back('-');
      }
      out.append(pseudonym(field));
      check(std::string_view(out).substr(start));
    } else if (previous != Kind::kNone && !field.empty() && field.front() == '"') {
      // Never refused by the check: the replacement holds no '-'.
      copy_up_to(field);
      out.push_back('"');
      if (previous == Kind::kPlayer) {
        out.append("player");
      } else if (previous == Kind::kPet) {
        out.append("pet");
      } else if (previous != Kind::kItem && previous != Kind::kVignette) {
        const std::string_view name = trim_quotes(field);
        out.append(name.substr(0, name.find('-')));
      }
      out.push_back('"');
    } else if (previous == Kind::kPlayer && !field.empty() && field != kEmptyGuid) {
      // The game does not always quote a name: after a player GUID whatever stands there is the
      // player's name, and it leaves as the same word, unquoted. The empty GUID there is a unit
      // field (the owner that follows the unit of the advanced values), not a name.
      copy_up_to(field);
      out.append("player");
    } else {
      check(field);
    }
    previous = kind;
  }
  out.append(event_text.substr(copied));
  if (refused || names_player_guid(out)) return Outcome::kFailed;
  return Outcome::kKept;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const noexcept { libdeflate_free_compressor(compressor); }
};

// One log's pass: the lines in, the chunks out to the sink.
class Splitter {
 public:
  Splitter(const PseudonymFn& pseudonym, const CombatLogSink& sink, std::size_t chunk_limit)
      : pseudonym_(pseudonym), sink_(sink), limit_(chunk_limit) {}

  // Once the log is known to be worth sending and the sink has failed, the outcome is settled
  // unless a read error follows, so the rest is only read, not looked at.
  bool settled() const { return worth_sending_ && sink_error_.has_value(); }

  // A line longer than kMaxCombatLogLineBytes, whose bytes were never gathered.
  void take_overlong_line() {
    ++counts_.lines_read;
    ++counts_.lines_failed;
  }

  // One line without its line feed, at most kMaxCombatLogLineBytes long.
  void take_line(std::string_view raw) {
    ++counts_.lines_read;
    std::string_view line = raw;
    if (!is_valid_utf8(raw)) {
      decoded_ = lossy_utf8(raw);
      line = decoded_;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);

    const auto event_text = strip_log_timestamp(line);
    if (!event_text) {
      ++counts_.lines_failed;
      return;
    }
    const auto outcome = rewrite_into(*event_text, fought_, pseudonym_, fields_, rewritten_);
    if (outcome == RewriteOutcome::Kind::kDropped) return;
    if (outcome == RewriteOutcome::Kind::kFailed) {
      ++counts_.lines_failed;
      return;
    }
    const std::string_view prefix = line.substr(0, line.size() - event_text->size());
    // Nothing after the dot of a timestamp is examined, so a line that ran into the next one (a
    // line feed lost in a crash) can carry a player GUID in front of its event text. The
    // rewriter's check on the event text never sees it there.
    if (names_player_guid(prefix)) {
      ++counts_.lines_failed;
      return;
    }
    if (!header_) {
      if (rewritten_.starts_with(kHeaderStart)) {
        header_.emplace(prefix);
        header_->append(rewritten_);
        header_->push_back('\n');
        // Room for a whole chunk at once: only the pages written are ever touched, and growing
        // step by step would copy the chunk over and over into fresh memory.
        chunk_.reserve(std::min(limit_, kMaxCombatLogChunkBytes));
        chunk_.assign(*header_);
      } else {
        ++counts_.lines_failed;
      }
      return;
    }
    const std::size_t added = prefix.size() + rewritten_.size() + 1;
    if (chunk_.size() + added > limit_) {
      close_chunk();
      chunk_.assign(*header_);
    }
    chunk_.append(prefix);
    chunk_.append(rewritten_);
    chunk_.push_back('\n');
    ++counts_.lines_written;
    if (!worth_sending_ && !begins_with_special_event(rewritten_)) worth_sending_ = true;
  }

  std::expected<CombatLogChunks, std::string> finish() {
    if (!worth_sending_) return counts_;
    close_chunk();
    if (sink_error_) return fail(std::move(*sink_error_));
    counts_.chunks = closed_;
    return counts_;
  }

 private:
  void close_chunk() {
    ++closed_;
    if (sink_error_) return;
    auto taken = sink_(chunk_);
    if (!taken) sink_error_ = std::move(taken.error());
  }

  const PseudonymFn& pseudonym_;
  const CombatLogSink& sink_;
  const std::size_t limit_;
  FoughtUnits fought_;
  std::vector<std::string_view> fields_;
  std::string rewritten_;
  std::string decoded_;
  std::optional<std::string> header_;
  std::string chunk_;
  std::size_t closed_ = 0;
  bool worth_sending_ = false;
  std::optional<std::string> sink_error_;
  CombatLogChunks counts_;
};

}  // namespace

std::expected<CombatLogChunks, std::string> split_combat_log(const CombatLogReader& read,
                                                            const PseudonymFn& pseudonym,
                                                            const CombatLogSink& sink,
                                                            std::size_t chunk_limit) {
  Splitter splitter(pseudonym, sink, chunk_limit);
  std::array<char, kCombatLogReadBlockBytes> block;
  // The start of a line that runs on into the next block; a line found to be too long is
  // skipped to its line feed instead of being gathered.
  std::string partial;
  bool skipping_long_line = false;
  for (;;) {
    auto count = read(block);
    if (!count) return fail(std::move(count.error()));
    if (*count == 0) break;
    if (*count > block.size()) return fail("The combat log reader gave more bytes than asked for");
    std::string_view data(block.data(), *count);
    while (!data.empty() && !splitter.settled()) {
      const std::size_t end = data.find('\n');
      if (end == std::string_view::npos) {
        if (skipping_long_line) break;
        if (partial.size() + data.size() > kMaxCombatLogLineBytes) {
          skipping_long_line = true;
          partial.clear();
        } else {
          partial.append(data);
        }
        break;
      }
      const std::string_view piece = data.substr(0, end);
      data.remove_prefix(end + 1);
      if (skipping_long_line) {
        skipping_long_line = false;
        splitter.take_overlong_line();
      } else if (partial.empty()) {
        splitter.take_line(piece);
      } else if (partial.size() + piece.size() > kMaxCombatLogLineBytes) {
        partial.clear();
        splitter.take_overlong_line();
      } else {
        partial.append(piece);
        splitter.take_line(partial);
        partial.clear();
      }
    }
  }
  if (!splitter.settled()) {
    if (skipping_long_line) {
      splitter.take_overlong_line();
    } else if (!partial.empty()) {
      splitter.take_line(partial);
    }
  }
  return splitter.finish();
}

RewriteOutcome rewrite_combat_log_line(std::string_view event_text, FoughtUnits& fought,
                                       const PseudonymFn& pseudonym) {
  RewriteOutcome outcome;
  std::vector<std::string_view> fields;
  outcome.kind = rewrite_into(event_text, fought, pseudonym, fields, outcome.text);
  if (outcome.kind != RewriteOutcome::Kind::kKept) outcome.text.clear();
  return outcome;
}

std::optional<std::string_view> strip_log_timestamp(std::string_view line) {
  const std::size_t gap = line.find("  ");
  if (gap == std::string_view::npos) return std::nullopt;
  const std::string_view stamp = line.substr(0, gap);
  const std::size_t space = stamp.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view date = stamp.substr(0, space);
  std::string_view time = stamp.substr(space + 1);
  time = time.substr(0, time.find('.'));
  const auto all_of = [](std::string_view text, char separator) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [separator](char c) { return (c >= '0' && c <= '9') || c == separator; });
  };
  if (!all_of(date, '/') || !all_of(time, ':')) return std::nullopt;
  return line.substr(gap + 2);
}

std::vector<std::string_view> split_log_fields(std::string_view event_text) {
  std::vector<std::string_view> fields;
  fill_fields(event_text, fields);
  return fields;
}

std::optional<std::string_view> guid_kind(std::string_view field) {
  const Kind kind = kind_of(field);
  if (kind == Kind::kNone) return std::nullopt;
  return name_of(kind);
}

std::optional<std::uint32_t> parse_unit_flags(std::string_view field) {
  if (!field.starts_with("0x")) return std::nullopt;
  std::string_view digits = field.substr(2);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<std::string, std::string> gzip_base64(ByteView bytes) {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(kGzipLevel));
  if (!compressor) return fail("The gzip compressor could not be created");
  // Text shrinks to a fraction of its size, so half the input is tried first: the whole bound
  // of a full chunk lies above the size that malloc keeps for reuse and would be fresh pages on
  // every call. Input that does not fit is compressed again with the whole bound.
  const std::size_t bound = libdeflate_gzip_compress_bound(compressor.get(), bytes.size());
  std::size_t room = std::min(bound, bytes.size() / 2 + 4096);
  auto member = std::make_unique_for_overwrite<std::uint8_t[]>(room);
  std::size_t written = libdeflate_gzip_compress(compressor.get(), bytes.data(), bytes.size(), member.get(), room);
  if (written == 0 && room < bound) {
    room = bound;
    member = std::make_unique_for_overwrite<std::uint8_t[]>(room);
    written = libdeflate_gzip_compress(compressor.get(), bytes.data(), bytes.size(), member.get(), room);
  }
  if (written == 0) return fail("The gzip compressor ran out of room");
  return encode_base64(ByteView(member.get(), written));
}

}  // namespace quorvel::collection
