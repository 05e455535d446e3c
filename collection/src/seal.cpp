#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <optional>
#include <span>

#include "collection/hex.hpp"
#include "collection/saved_table.hpp"
#include "collection/seal.hpp"
#include "collection/v4.hpp"
#include "json_rules.hpp"

namespace quorvel::collection {

namespace {

using detail::find_member;

constexpr std::size_t kMaxSecondTries = 16;
constexpr std::uint64_t kFutureSlackSeconds = 600;
constexpr std::int64_t kForeverStart = 1788220800;  // 2026-09-01 00:00:00 UTC
// Rows decoded by one task: enough to keep a task's set-up small, few enough to spread a save
// over many threads.
constexpr std::size_t kRowsPerTask = 64;

constexpr std::array<std::string_view, 25> kAllowedReasons{
    "login", "entering_world", "zone", "target", "manual", "loot", "corpse", "vendor", "quest_start",
    "quest_end", "quest_done", "interact", "gossip", "trainer", "taxi", "speech", "money", "fish",
    "band", "tally", "feedback", "sim", "simgear", "simtip", "spellbook",
};

constexpr std::array<std::string_view, 14> kHoldingReasons{
    "chain_break", "seq_order", "future_time", "before_forever", "time_backwards", "guid_shape", "level_range",
    "map_coord_range", "loot_range", "corpse_has_loot", "vendor_range", "quest_range", "capture_range", "large_row",
};

Json copy_or_null(const Value& saved, std::string_view key) {
  const Value* value = find_member(saved, key);
  return value == nullptr ? Json(nullptr) : to_json(*value);
}

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// serverTime as a signed 64-bit integer, when it is one.
std::optional<std::int64_t> server_time(const Value& row) {
  const Value* value = find_member(row, "serverTime");
  if (value == nullptr) return std::nullopt;
  if (value->is_unsigned()) {
    const auto n = value->as_unsigned();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value->is_integer()) return value->as_signed();
  return std::nullopt;
}

bool is_future(std::int64_t t, std::uint64_t now) {
  return t >= 0 && static_cast<std::uint64_t>(t) > now && static_cast<std::uint64_t>(t) - now > kFutureSlackSeconds;
}

// djb2 over the bytes, h = h * 33 + b modulo 2^32. Eight bytes are folded per step so that the
// chain of dependent multiplications is an eighth as long: h * 33^8 plus the bytes' own terms.
std::uint32_t djb2_feed(std::uint32_t h, std::string_view bytes) {
  constexpr std::uint32_t p1 = 33, p2 = p1 * 33, p3 = p2 * 33, p4 = p3 * 33, p5 = p4 * 33, p6 = p5 * 33,
                          p7 = p6 * 33, p8 = p7 * 33;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, b += 8) {
    const std::uint32_t terms = b[0] * p7 + b[1] * p6 + b[2] * p5 + b[3] * p4 + b[4] * p3 + b[5] * p2 + b[6] * p1 + b[7];
    h = h * p8 + terms;
  }
  for (; n > 0; --n, ++b) h = h * 33u + *b;
  return h;
}

std::uint32_t chain_hash_value(std::string_view previous, std::string_view encoded_row) {
  return djb2_feed(djb2_feed(djb2_feed(5381, previous), "|"), encoded_row);
}

// A stored hash, already known to be 8 lowercase hex digits.
std::uint32_t hex8_value(std::string_view text) {
  std::uint32_t value = 0;
  for (char c : text) value = value << 4 | static_cast<std::uint32_t>(hex_digit_value(c));
  return value;
}

// Runs the tasks through `parallel_for`, or one after another without it. An exception in a task is
// carried out of it and thrown again here, the one of the lowest task first.
void run_tasks(const ParallelFor& parallel_for, std::size_t count, const std::function<void(std::size_t)>& task) {
  std::vector<std::exception_ptr> errors(count);
  const std::function<void(std::size_t)> guarded = [&](std::size_t index) {
    try {
      task(index);
    } catch (...) {
      errors[index] = std::current_exception();
    }
  };
  if (parallel_for && count > 1) {
    parallel_for(count, guarded);
  } else {
    for (std::size_t index = 0; index < count; ++index) guarded(index);
  }
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

// What the reason walk reads of a chained row besides its `seq`, taken while the row is at hand.
struct TimeAndMarks {
  std::optional<std::int64_t> server_time;
  bool unknown_reason = false;
  bool secret = false;
};

TimeAndMarks time_and_marks(const Value& row) {
  TimeAndMarks marks;
  marks.server_time = server_time(row);
  if (const Value* reason = find_member(row, "reason")) {
    marks.unknown_reason = !reason->is_string() ||
                           std::none_of(kAllowedReasons.begin(), kAllowedReasons.end(),
                                        [&](std::string_view allowed) { return same_key(reason->text(), allowed); });
  }
  marks.secret = find_member(row, "secret") != nullptr;
  return marks;
}

// What the rows' own work gives for one row: its decoding, its validation, its section reasons and
// what the later walks read of it, none of which depends on another row.
struct RowWork {
  DecodedRow::Kind kind = DecodedRow::Kind::message;
  Value row;
  std::string failure;  // a decoding or validation message; empty when none
  std::vector<SetAsideReason> section_reasons;
  TimeAndMarks marks;
  RowKeys keys;
};

void decode_and_check(RowDecoder& decoder, std::string_view encoded, std::size_t cap, RowWork& work) {
  const DecodedRow decoded = decoder.decode(encoded, cap);
  work.kind = decoded.kind;
  if (decoded.is_message()) {
    work.failure = decoded.message;
    return;
  }
  if (!decoded.is_observation()) return;
  work.row = decoded.observation;
  if (auto valid = validate_observation(work.row); !valid) {
    work.failure = std::move(valid.error());
    return;
  }
  attach_section_reasons(work.row, false, work.section_reasons);
  work.marks = time_and_marks(work.row);
  work.keys = row_keys(work.row);
}

}  // namespace

std::string chain_hash(std::string_view previous, std::string_view encoded_row) {
  std::uint32_t h = chain_hash_value(previous, encoded_row);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[h & 0xFu];
    h >>= 4;
  }
  return out;
}

bool chain_head_matches(std::size_t rows, const Value& hashes, const Value& chain_head) {
  if (rows == 0) return true;
  if (!hashes.is_list() || hashes.empty()) return false;
  const Value& last = hashes.items().back();
  return last.is_string() && chain_head.is_string() && last.text() == chain_head.text();
}

// Cleared between checks, so only their room is kept.
struct CheckMemory::Rows {
  std::vector<RowWork> work;
  std::vector<char> breaks;
  std::vector<std::vector<SetAsideReason>> section_reasons;
  std::vector<TimeAndMarks> marks;
  std::vector<SealedRowValue> sealed;
  std::vector<RowKeys> keys;
};

CheckMemory::CheckMemory() : rows_(std::make_unique<Rows>()) {}
CheckMemory::~CheckMemory() = default;
CheckMemory::CheckMemory(CheckMemory&&) noexcept = default;
CheckMemory& CheckMemory::operator=(CheckMemory&&) noexcept = default;

Arena CheckMemory::take_arena() {
  if (arenas_.empty()) return Arena();
  Arena arena = std::move(arenas_.back());
  arenas_.pop_back();
  arena.reset();
  return arena;
}

void CheckMemory::give_back(Arena&& arena) { arenas_.push_back(std::move(arena)); }

void CheckMemory::give_back(SealedRows&& sealed) {
  // In reverse, so that the next check's first task gets the arena of this check's first task: the
  // same rows need the same blocks.
  for (auto arena = sealed.arenas.rbegin(); arena != sealed.arenas.rend(); ++arena) give_back(std::move(*arena));
  sealed.arenas.clear();
  sealed.rows.clear();
  sealed.keys.clear();
  rows_->sealed = std::move(sealed.rows);
  rows_->keys = std::move(sealed.keys);
}

namespace {

// A list from `memory` when there is one, empty with its room kept; it goes back there when this
// ends, whichever way the seal returns.
template <typename T>
class KeptList {
 public:
  explicit KeptList(std::vector<T>* kept) : kept_(kept) {
    if (kept_ != nullptr) list = std::move(*kept_);
    list.clear();
  }
  ~KeptList() {
    if (kept_ == nullptr) return;
    list.clear();
    *kept_ = std::move(list);
  }
  KeptList(const KeptList&) = delete;
  KeptList& operator=(const KeptList&) = delete;

  std::vector<T> list;

 private:
  std::vector<T>* kept_;
};

// A list the result takes with it, from `memory` when there is one; the result gives it back.
template <typename T>
std::vector<T> taken_list(std::vector<T>* kept) {
  if (kept == nullptr) return {};
  std::vector<T> list = std::move(*kept);
  list.clear();
  return list;
}

}  // namespace

std::expected<SealedRows, std::string> seal_v4_rows(const Value& saved, std::uint64_t now,
                                                    const ParallelFor& parallel_for, CheckMemory* memory) {
  if (auto valid = validate_saved_table(saved); !valid) return std::unexpected(valid.error());

  CheckMemory::Rows* kept = memory != nullptr ? &memory->rows() : nullptr;
  SealedRows out;
  out.rows = taken_list(kept != nullptr ? &kept->sealed : nullptr);
  out.keys = taken_list(kept != nullptr ? &kept->keys : nullptr);
  KeptList<std::vector<SetAsideReason>> kept_section_reasons(kept != nullptr ? &kept->section_reasons : nullptr);
  KeptList<TimeAndMarks> kept_marks(kept != nullptr ? &kept->marks : nullptr);
  KeptList<RowWork> kept_work(kept != nullptr ? &kept->work : nullptr);
  KeptList<char> kept_breaks(kept != nullptr ? &kept->breaks : nullptr);
  std::vector<std::vector<SetAsideReason>>& section_reasons = kept_section_reasons.list;
  std::vector<TimeAndMarks>& marks = kept_marks.list;

  // Legacy rows: already validated with the save, and never changed by their section checks (only a
  // chained row loses its target), so views of the save serve as the rows.
  std::span<const Value> snaps;
  if (const Value* list = find_member(saved, "snaps"); list != nullptr && list->is_list()) snaps = list->items();
  const std::size_t legacy_rows = snaps.size();
  section_reasons.resize(legacy_rows);
  marks.resize(legacy_rows);
  out.keys.resize(legacy_rows);
  run_tasks(parallel_for, (legacy_rows + kRowsPerTask - 1) / kRowsPerTask, [&](std::size_t task) {
    for (std::size_t i = task * kRowsPerTask; i < std::min(legacy_rows, (task + 1) * kRowsPerTask); ++i) {
      Value row = snaps[i];
      attach_section_reasons(row, true, section_reasons[i]);
      out.keys[i] = row_keys(row);
    }
  });
  out.rows.reserve(legacy_rows);
  for (const Value& snap : snaps) out.rows.push_back({snap, {"legacy_unsealed"}});

  const std::uint64_t version = find_member(saved, "version")->as_unsigned();
  Json chain = nullptr;
  Json set_aside = Json::array();
  if (version == 4) {
    const auto rows = find_member(saved, "rows")->items();
    const auto hashes = find_member(saved, "hashes")->items();
    const std::string_view base = find_member(saved, "chainBase")->text();
    const std::size_t n = rows.size();

    // First, every row on its own: the chain step (its stored hash against the one computed from the
    // stored hash before it), the decoding with the usual cap, the validation and the section checks.
    std::vector<RowWork>& work = kept_work.list;
    work.resize(n);
    out.rows.reserve(legacy_rows + n);
    out.keys.reserve(legacy_rows + n);
    section_reasons.reserve(legacy_rows + n);
    marks.reserve(legacy_rows + n);
    std::vector<char>& breaks = kept_breaks.list;
    breaks.assign(n, 0);
    const std::size_t tasks = (n + kRowsPerTask - 1) / kRowsPerTask;
    // Arenas from `memory` are taken in order here, before the tasks run on any thread.
    auto add_arenas = [&](std::size_t count) {
      out.arenas.reserve(out.arenas.size() + count);
      for (std::size_t k = 0; k < count; ++k) out.arenas.push_back(memory != nullptr ? memory->take_arena() : Arena());
    };
    add_arenas(tasks);
    run_tasks(parallel_for, tasks, [&](std::size_t task) {
      RowDecoder decoder(out.arenas[task]);
      for (std::size_t i = task * kRowsPerTask; i < std::min(n, (task + 1) * kRowsPerTask); ++i) {
        const std::string_view previous = i == 0 ? base : hashes[i - 1].text();
        breaks[i] = chain_hash_value(previous, rows[i].text()) != hex8_value(hashes[i].text());
        decode_and_check(decoder, rows[i].text(), kRowCap, work[i]);
      }
    });

    // The larger cap for the first rows over the usual one, in row order, up to the first row that
    // fails: the walk below stops there.
    std::vector<std::size_t> second_tries;
    for (std::size_t i = 0; i < n && second_tries.size() < kMaxSecondTries; ++i) {
      if (!work[i].failure.empty()) break;
      if (work[i].kind == DecodedRow::Kind::over_cap) second_tries.push_back(i);
    }
    const std::size_t first_second_arena = out.arenas.size();
    add_arenas(second_tries.size());
    run_tasks(parallel_for, second_tries.size(), [&](std::size_t task) {
      RowDecoder decoder(out.arenas[first_second_arena + task]);
      const std::size_t i = second_tries[task];
      work[i] = RowWork{};
      decode_and_check(decoder, rows[i].text(), kLargeRowCap, work[i]);
    });

    // Then the walk in row order: the chain, the failures, the rows set aside.
    bool broken = false;
    std::optional<std::size_t> first_break;
    std::size_t next_second_try = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (breaks[i]) {
        if (!broken) first_break = i + 1;
        broken = true;
      }
      RowWork& row = work[i];
      const bool second_try = next_second_try < second_tries.size() && second_tries[next_second_try] == i;
      if (second_try) ++next_second_try;
      if (!row.failure.empty()) return std::unexpected(row_error_message(i, row.failure));
      if (row.kind == DecodedRow::Kind::over_cap) {
        set_aside.push_back({{"encoded_bytes", rows[i].text().size()}, {"row", i + 1}});
        continue;
      }
      std::vector<SetAsideReason> reasons;
      if (second_try) reasons.push_back("large_row");
      if (breaks[i]) reasons.push_back("chain_break");
      out.rows.push_back({row.row, std::move(reasons)});
      section_reasons.push_back(std::move(row.section_reasons));
      marks.push_back(row.marks);
      out.keys.push_back(std::move(row.keys));
    }

    const Value* head = find_member(saved, "chainHead");
    const bool head_ok = head == nullptr || chain_head_matches(n, *find_member(saved, "hashes"), *head);
    if (!head_ok) {
      if (!broken) first_break = n;
      broken = true;
    }
    chain = {{"first_break", broken ? Json(*first_break) : Json(nullptr)},
             {"head_ok", head_ok},
             {"ok", !broken},
             {"rows", n}};
  }

  std::optional<std::uint64_t> prev_seq;
  std::optional<std::int64_t> prev_time;
  for (std::size_t index = 0; index < out.rows.size(); ++index) {
    SealedRowValue& sealed = out.rows[index];
    const bool legacy = index < legacy_rows;
    if (!legacy) {
      if (const auto seq = out.keys[index].seq) {
        if (prev_seq && *seq <= *prev_seq) sealed.reasons.push_back("seq_order");
        prev_seq = *seq;
      }
      const TimeAndMarks& row = marks[index];
      if (const auto t = row.server_time) {
        if (is_future(*t, now)) sealed.reasons.push_back("future_time");
        if (*t < kForeverStart) sealed.reasons.push_back("before_forever");
        if (prev_time && *t < *prev_time) sealed.reasons.push_back("time_backwards");
        prev_time = *t;
      } else if (version == 4) {
        sealed.reasons.push_back("missing_server_time");
      }
      if (row.unknown_reason) sealed.reasons.push_back("unknown_reason");
      if (row.secret) sealed.reasons.push_back("secret_fields");
    }
    sealed.reasons.insert(sealed.reasons.end(), section_reasons[index].begin(), section_reasons[index].end());
  }

  std::map<std::string_view, std::uint64_t> counts;
  for (const SealedRowValue& sealed : out.rows) {
    for (SetAsideReason reason : sealed.reasons) ++counts[reason];
  }
  bool hold = !set_aside.empty();
  Json flags = Json::object();
  for (const auto& [name, count] : counts) {
    flags[std::string(name)] = count;
    if (contains(kHoldingReasons, name)) hold = true;
  }
  if (!set_aside.empty()) flags["row_set_aside"] = set_aside.size();

  out.summary = {
      {"addon", copy_or_null(saved, "addon")},
      {"chain", std::move(chain)},
      {"encode_failures", copy_or_null(saved, "encodeFailures")},
      {"flags", std::move(flags)},
      {"format", version},
      {"hold", hold},
      {"install", copy_or_null(saved, "install")},
      {"legacy_rows", legacy_rows},
      {"rows", out.rows.size()},
      {"set_aside", std::move(set_aside)},
  };
  return out;
}

}  // namespace quorvel::collection
