#pragma once
// The save checks over Json values, for tests, benchmarks and fuzz targets that build their saves
// and rows as Json. The program works on Values throughout; each form here copies its input into a
// Value, runs the library's one implementation and gives the same verdict and message.
//
// They are declared in the library's namespace so that one name reaches both forms: a test calls
// `collection::validate_observation(json)` as it would call the Value form.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collection/json.hpp"
#include "collection/keys.hpp"
#include "collection/saved_table.hpp"
#include "collection/seal.hpp"
#include "collection/v4.hpp"

namespace quorvel::collection {

// The parser's results as Json values and owned strings, kept on their own.
std::expected<Json, std::string> parse_saved_table(std::string_view text);
std::expected<Json, std::string> parse_lua_value(LuaCursor& cursor, std::size_t depth);
std::expected<std::string, std::string> parse_lua_string(LuaCursor& cursor);

Validation validate_saved_table(const Json& saved);
Validation validate_observation(const Json& observation);
bool any_key_not_unsigned(std::initializer_list<std::string_view> keys, const Json& entry);
bool locale_is_invalid(const Json& value);
Validation validate_observation_sections(const Json& observation);
// The member found is the one inside `container`, so it lives as long as `container` does.
std::expected<const Json*, std::string> require_object(const Json& container, std::string_view member);
// The entries are those of `value` itself.
std::expected<std::span<const Json>, std::string> require_object_list(const Json* value, std::string_view name,
                                                                      std::size_t max_entries);
bool is_bool_map(const Json& object);
bool is_number_map(const Json& value);
bool bands_invalid(const Json& value);

Validation check_v4_container(const Json& saved);
bool is_lower_hex8(const Json& value);
void normalize_empty_sections(Json& value);

// One row's decoding with the object as a Json value.
struct RowDecodeOutcome {
  using Kind = DecodedRow::Kind;

  Kind kind = Kind::message;
  Json observation;     // set only for Kind::observation
  std::string message;  // set only for Kind::message

  bool is_observation() const noexcept { return kind == Kind::observation; }
  bool is_over_cap() const noexcept { return kind == Kind::over_cap; }
  bool is_message() const noexcept { return kind == Kind::message; }
};

// One row decoded by a decoder of its own, as `RowDecoder::decode` does it.
RowDecodeOutcome decode_v4_row(std::string_view row, std::size_t cap);

// The seal with the rows as Json values.
struct SealedRow {
  Json row;
  std::vector<SetAsideReason> reasons;
};

struct SealedSave {
  std::vector<SealedRow> rows;
  SealSummary summary;
};

std::expected<SealedSave, std::string> seal_v4_rows(const Json& saved, std::uint64_t now);

// Removes a player or pet target from a chained row as the Value form does.
void attach_section_reasons(Json& row, bool legacy, std::vector<SetAsideReason>& reasons);

ContributionKeys collect_keys(const Json& saved, std::uint64_t now, bool only_after, std::uint64_t since);

}  // namespace quorvel::collection
