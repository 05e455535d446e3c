// Version-4 rows: the container checks and the decoding of one encoded row.
#include "collection/v4.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "collection/base64.hpp"
#include "collection/hex.hpp"
#include "collection/inflate.hpp"
#include "json_reader.hpp"
#include "json_rules.hpp"

namespace quorvel::collection {

using detail::failure;
using detail::find_member;
using detail::is_short_string;

namespace {

// The members whose empty lists become empty objects in a decoded row: player, target, zone, pos,
// loot, corpse, vendor, quest, me, interact, gossip, trainer, taxi, speech, money, fish, band, tally,
// feedback, skill, filters, sim, simgear, simtip and spellbook. Every member of every decoded object
// passes through here, so the test is a switch on the length rather than a search.
bool is_section_key(std::string_view key) {
  auto is = [&key](std::string_view word) { return same_key(key, word); };
  switch (key.size()) {
    case 2: return is("me");
    case 3: return is("pos") || is("sim");
    case 4: return is("zone") || is("loot") || is("taxi") || is("fish") || is("band");
    case 5: return is("quest") || is("money") || is("tally") || is("skill");
    case 6: return is("player") || is("target") || is("corpse") || is("vendor") || is("gossip") || is("speech") ||
                   is("simtip");
    case 7: return is("trainer") || is("filters") || is("simgear");
    case 8: return is("interact") || is("feedback");
    case 9: return is("spellbook");
    default: return false;
  }
}

bool is_install_id(std::string_view text) {
  return !text.empty() && text.size() <= kMaxInstallIdBytes &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

DecodedRow failed(std::string_view message) { return DecodedRow{DecodedRow::Kind::message, {}, message}; }

DecodedRow over_cap() { return DecodedRow{DecodedRow::Kind::over_cap, {}, {}}; }

void normalize_below(Value& value, std::size_t depth) {
  // Members of an object at the deepest level cannot be lists in a decoded row.
  if (!value.is_object() || depth >= kMaxRowDepth) return;
  // Each section key is looked at once whatever the order, so the members are walked as they lie.
  for (Member& member : value.members_to_change()) {
    if (!is_section_key(member.key)) continue;
    if (member.value.is_list() && member.value.empty()) member.value = Value::object(nullptr, 0);
    normalize_below(member.value, depth + 1);
  }
}

// At most cap + 1 bytes come out (`out` holds that many): that many are over the cap, whatever the
// stream does after them.
std::expected<ByteView, InflateFailure> inflate_row(Inflater& inflater, ByteView bytes, std::span<std::uint8_t> out,
                                                    RowFormat format) {
  const Inflated inflated = inflater.inflate_into(bytes, format, out);
  if (inflated.end == InflateEnd::broken) return std::unexpected(InflateFailure::does_not_decompress);
  if (inflated.bytes.size() == out.size()) return std::unexpected(InflateFailure::over_cap);
  return inflated.bytes;
}

}  // namespace

bool is_lower_hex8(const Value& value) {
  if (!value.is_string()) return false;
  return is_lower_hex_digits(value.text(), 8);
}

Validation check_v4_container(const Value& saved) {
  const Value* install = find_member(saved, "install");
  if (install == nullptr || !install->is_string()) return failure("Missing install id");
  if (!is_install_id(install->text())) return failure("Invalid install id");

  const Value* base = find_member(saved, "chainBase");
  if (base == nullptr || !is_lower_hex8(*base)) return failure("Invalid chain base");
  const Value* head = find_member(saved, "chainHead");
  if (head != nullptr && !is_lower_hex8(*head)) return failure("Invalid chain head");

  const Value* rows = find_member(saved, "rows");
  if (rows == nullptr || !rows->is_list()) return failure("rows must be a list");
  const Value* hashes = find_member(saved, "hashes");
  if (hashes == nullptr || !hashes->is_list()) return failure("hashes must be a list");
  if (rows->size() > kMaxObservations) return failure("Too many observations");
  if (rows->size() != hashes->size()) return failure("rows and hashes differ in length");

  for (const Value& row : rows->items()) {
    if (!row.is_string() || row.text().empty()) return failure("Each encoded row must be a non-empty string");
  }
  for (const Value& hash : hashes->items()) {
    if (!is_lower_hex8(hash)) return failure("Each hash must be 8 lowercase hex digits");
  }

  for (std::string_view key : {"seq", "encodeFailures"}) {
    const Value* value = find_member(saved, key);
    if (value != nullptr && !value->is_unsigned()) return failure(std::string(key) + " must be an unsigned integer");
  }
  const Value* addon = find_member(saved, "addon");
  if (addon != nullptr && !is_short_string(*addon, kMaxAddonVersionBytes)) return failure("Invalid addon version");
  return {};
}

std::expected<std::string, InflateFailure> inflate_row_bounded(std::span<const std::uint8_t> bytes,
                                                               std::size_t cap, RowFormat format) {
  Inflater inflater;
  ByteString out(cap + 1);
  auto inflated = inflate_row(inflater, bytes, out, format);
  if (!inflated) return std::unexpected(inflated.error());
  return std::string(reinterpret_cast<const char*>(inflated->data()), inflated->size());
}

struct RowDecoder::Buffers {
  Inflater inflater;
  ByteString compressed;
  JsonReader reader;
};

RowDecoder::RowDecoder(Arena& arena) : arena_(arena), buffers_(std::make_unique<Buffers>()) {}

RowDecoder::~RowDecoder() = default;

DecodedRow RowDecoder::decode(std::string_view row, std::size_t cap) {
  ByteString& compressed = buffers_->compressed;
  if (!decode_base64_into(row, compressed)) return failed("Row is not Base64");
  if (compressed.size() > cap) return over_cap();

  // The row is inflated straight into the arena, where it stays beside the values whose strings
  // point into it; what the cap did not need is given back.
  const std::span<std::uint8_t> room(arena_.allocate<std::uint8_t>(cap + 1), cap + 1);
  auto text = inflate_row(buffers_->inflater, compressed, room, RowFormat::raw_deflate);
  if (!text && text.error() == InflateFailure::does_not_decompress) {
    text = inflate_row(buffers_->inflater, compressed, room, RowFormat::zlib);
  }
  arena_.shrink_latest(room.data(), room.size(), text ? text->size() : 0);
  if (!text) return text.error() == InflateFailure::over_cap ? over_cap() : failed("Row does not decompress");

  // A byte-order mark is not whitespace, so a text that starts with one is refused.
  const std::string_view kept(reinterpret_cast<const char*>(text->data()), text->size());
  // The reader normalises the empty sections as it goes (`normalize_empty_sections`).
  auto value = buffers_->reader.read(kept, kMaxRowDepth, arena_, is_section_key);
  if (!value) return failed("Row is not JSON");
  if (!value->is_object()) return failed("Row is not an object");
  return DecodedRow{DecodedRow::Kind::observation, *value, {}};
}

void normalize_empty_sections(Value& value) { normalize_below(value, 1); }

std::string row_error_message(std::size_t row_index, std::string_view message) {
  return "Row " + std::to_string(row_index + 1) + ": " + std::string(message);
}

}  // namespace quorvel::collection
