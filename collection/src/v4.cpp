// Version-4 rows: the container checks and the decoding of one encoded row.
#include "collection/v4.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "collection/base64.hpp"
#include "collection/inflate.hpp"
#include "json_reader.hpp"
#include "json_rules.hpp"

namespace quorvel::collection {

using detail::failure;
using detail::find_member;
using detail::is_short_string;

namespace {

// The members whose empty lists become empty objects in a decoded row.
constexpr std::array<std::string_view, 25> kSectionKeys = {
    "player", "target", "zone",    "pos",      "loot",  "corpse", "vendor", "quest", "me",
    "interact", "gossip", "trainer", "taxi",   "speech", "money", "fish",   "band",  "tally",
    "feedback", "skill",  "filters", "sim",    "simgear", "simtip", "spellbook"};

bool is_install_id(std::string_view text) {
  return !text.empty() && text.size() <= kMaxInstallIdBytes &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

RowDecodeOutcome decoded(Json observation) {
  return RowDecodeOutcome{RowDecodeOutcome::Kind::observation, std::move(observation), {}};
}

RowDecodeOutcome over_cap() { return RowDecodeOutcome{RowDecodeOutcome::Kind::over_cap, {}, {}}; }

RowDecodeOutcome failed(const char* message) {
  return RowDecodeOutcome{RowDecodeOutcome::Kind::message, {}, message};
}

// The decoded row text as one JSON value, no deeper than kMaxRowDepth. A byte-order mark is not
// whitespace, so a text that starts with one is refused.
std::optional<Json> parse_row_json(std::string_view text) { return read_json_text(text, kMaxRowDepth); }

void normalize_below(Json& value, std::size_t depth) {
  // Members of an object at the deepest level cannot be lists in a decoded row.
  if (!value.is_object() || depth >= kMaxRowDepth) return;
  for (std::string_view key : kSectionKeys) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (it->is_array() && it->empty()) *it = Json::object();
    normalize_below(*it, depth + 1);
  }
}

// At most cap + 1 bytes come out: that many are over the cap, whatever the stream does after them.
std::expected<std::string, InflateFailure> inflate_row(Inflater& inflater, ByteView bytes, std::size_t cap,
                                                       RowFormat format) {
  const Inflated inflated = inflater.inflate(bytes, format, cap + 1);
  if (inflated.end == InflateEnd::broken) return std::unexpected(InflateFailure::does_not_decompress);
  if (inflated.bytes.size() > cap) return std::unexpected(InflateFailure::over_cap);
  return std::string(reinterpret_cast<const char*>(inflated.bytes.data()), inflated.bytes.size());
}

}  // namespace

bool is_lower_hex8(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const Json::string_t&>();
  return text.size() == 8 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Validation check_v4_container(const Json& saved) {
  const Json* install = find_member(saved, "install");
  if (install == nullptr || !install->is_string()) return failure("Missing install id");
  if (!is_install_id(install->get_ref<const Json::string_t&>())) return failure("Invalid install id");

  const Json* base = find_member(saved, "chainBase");
  if (base == nullptr || !is_lower_hex8(*base)) return failure("Invalid chain base");
  const Json* head = find_member(saved, "chainHead");
  if (head != nullptr && !is_lower_hex8(*head)) return failure("Invalid chain head");

  const Json* rows = find_member(saved, "rows");
  if (rows == nullptr || !rows->is_array()) return failure("rows must be a list");
  const Json* hashes = find_member(saved, "hashes");
  if (hashes == nullptr || !hashes->is_array()) return failure("hashes must be a list");
  if (rows->size() > kMaxObservations) return failure("Too many observations");
  if (rows->size() != hashes->size()) return failure("rows and hashes differ in length");

  for (const Json& row : *rows) {
    if (!row.is_string() || row.get_ref<const Json::string_t&>().empty()) {
      return failure("Each encoded row must be a non-empty string");
    }
  }
  if (!std::all_of(hashes->begin(), hashes->end(), is_lower_hex8)) {
    return failure("Each hash must be 8 lowercase hex digits");
  }

  for (std::string_view key : {"seq", "encodeFailures"}) {
    const Json* value = find_member(saved, key);
    if (value != nullptr && !value->is_number_unsigned()) {
      return failure(std::string(key) + " must be an unsigned integer");
    }
  }
  const Json* addon = find_member(saved, "addon");
  if (addon != nullptr && !is_short_string(*addon, kMaxAddonVersionBytes)) return failure("Invalid addon version");
  return {};
}

std::expected<std::string, InflateFailure> inflate_row_bounded(std::span<const std::uint8_t> bytes,
                                                               std::size_t cap, RowFormat format) {
  Inflater inflater;
  return inflate_row(inflater, bytes, cap, format);
}

RowDecodeOutcome decode_v4_row(std::string_view row, std::size_t cap) {
  const auto compressed = decode_base64(row);
  if (!compressed) return failed("Row is not Base64");
  if (compressed->size() > cap) return over_cap();

  Inflater inflater;
  auto text = inflate_row(inflater, *compressed, cap, RowFormat::raw_deflate);
  if (!text && text.error() == InflateFailure::does_not_decompress) {
    text = inflate_row(inflater, *compressed, cap, RowFormat::zlib);
    if (!text && text.error() == InflateFailure::does_not_decompress) return failed("Row does not decompress");
  }
  if (!text) return over_cap();

  auto value = parse_row_json(*text);
  if (!value) return failed("Row is not JSON");
  if (!value->is_object()) return failed("Row is not an object");
  normalize_empty_sections(*value);
  return decoded(std::move(*value));
}

void normalize_empty_sections(Json& value) { normalize_below(value, 1); }

std::string row_error_message(std::size_t row_index, std::string_view message) {
  return "Row " + std::to_string(row_index + 1) + ": " + std::string(message);
}

}  // namespace quorvel::collection
