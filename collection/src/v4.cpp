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
#include <sodium.h>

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

// Strict standard Base64: padded to a multiple of four, nothing but the alphabet and the padding,
// the unused bits of the last character zero.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // libsodium's codec needs no initialisation, but the library asks for it once before any use.
  [[maybe_unused]] static const int sodium_ready = sodium_init();
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No ignored characters and no end pointer: anything left unread makes the call fail.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// Whether brackets nest deeper than `limit` outside strings. For a well-formed JSON text this is
// its nesting depth exactly; a malformed text fails the parser anyway.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// One JSON text read into the value model. nlohmann::json already reads a non-negative integer as
// unsigned, a negative one as signed and anything with a fraction or exponent as a float; the one
// signed integer equal to 0 was written `-0` and becomes the float -0.0.
std::optional<Json> parse_row_json(std::string_view text) {
  // The parser would skip a byte-order mark; a JSON text has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (nests_deeper_than(text, kMaxRowDepth)) return std::nullopt;
  const Json::parser_callback_t keep_negative_zero = [](int, Json::parse_event_t event, Json& value) {
    if (event == Json::parse_event_t::value && value.is_number_integer() && !value.is_number_unsigned() &&
        value.get<std::int64_t>() == 0) {
      value = -0.0;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), keep_negative_zero, /*allow_exceptions=*/false,
                           /*ignore_comments=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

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
