// Version-4 rows: the container checks and the decoding of one encoded row.
#include "collection/v4.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <libdeflate.h>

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

// The value of each Base64 character of the standard alphabet; 0xFF for every other byte.
constexpr std::array<std::uint8_t, 256> kBase64Values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0xFF);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return values;
}();

// Strict standard Base64: padded to a multiple of four, nothing but the alphabet and one or two
// final '=', the unused bits of the last character zero. Table-driven: a save holds up to 10,000
// rows and this runs on the window's thread.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
  if (text.empty()) return bytes;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* out = bytes.data();
  const std::size_t groups = text.size() / 4;
  std::uint32_t invalid = 0;
  for (std::size_t g = 0; g + 1 < groups; ++g, in += 4, out += 3) {
    const std::uint32_t a = kBase64Values[in[0]], b = kBase64Values[in[1]], c = kBase64Values[in[2]],
                        d = kBase64Values[in[3]];
    invalid |= a | b | c | d;
    const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
    out[0] = static_cast<std::uint8_t>(v >> 16);
    out[1] = static_cast<std::uint8_t>(v >> 8);
    out[2] = static_cast<std::uint8_t>(v);
  }
  if (invalid & 0xC0u) return std::nullopt;
  // The last group may end in "=" or "==".
  const std::size_t pad = in[3] == '=' ? (in[2] == '=' ? 2 : 1) : 0;
  const std::uint32_t a = kBase64Values[in[0]], b = kBase64Values[in[1]];
  const std::uint32_t c = pad == 2 ? 0 : kBase64Values[in[2]];
  const std::uint32_t d = pad >= 1 ? 0 : kBase64Values[in[3]];
  if ((a | b | c | d) & 0xC0u) return std::nullopt;
  if (pad == 2 && (b & 0x0Fu) != 0) return std::nullopt;
  if (pad == 1 && (c & 0x03u) != 0) return std::nullopt;
  const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
  out[0] = static_cast<std::uint8_t>(v >> 16);
  if (pad < 2) out[1] = static_cast<std::uint8_t>(v >> 8);
  if (pad < 1) out[2] = static_cast<std::uint8_t>(v);
  bytes.resize(bytes.size() - pad);
  return bytes;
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

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* decompressor) const noexcept {
    libdeflate_free_decompressor(decompressor);
  }
};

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
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) throw std::bad_alloc();
  // One byte more than the cap: a stream that fills it is over the cap, one that fits is not.
  std::string out(cap + 1, '\0');
  std::size_t consumed = 0;
  std::size_t produced = 0;
  // The _ex forms report how much input was used, which lets input after the stream's end pass.
  const libdeflate_result result =
      format == RowFormat::raw_deflate
          ? libdeflate_deflate_decompress_ex(decompressor.get(), bytes.data(), bytes.size(), out.data(),
                                             out.size(), &consumed, &produced)
          : libdeflate_zlib_decompress_ex(decompressor.get(), bytes.data(), bytes.size(), out.data(), out.size(),
                                          &consumed, &produced);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return std::unexpected(InflateFailure::over_cap);
  if (result != LIBDEFLATE_SUCCESS) return std::unexpected(InflateFailure::does_not_decompress);
  if (produced > cap) return std::unexpected(InflateFailure::over_cap);
  out.resize(produced);
  return out;
}

RowDecodeOutcome decode_v4_row(std::string_view row, std::size_t cap) {
  const auto compressed = decode_base64(row);
  if (!compressed) return failed("Row is not Base64");
  if (compressed->size() > cap) return over_cap();

  auto text = inflate_row_bounded(*compressed, cap, RowFormat::raw_deflate);
  if (!text && text.error() == InflateFailure::does_not_decompress) {
    text = inflate_row_bounded(*compressed, cap, RowFormat::zlib);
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
