// The checks over Json values: each copies its input into a Value and runs the one implementation.
#include "support/json_forms.hpp"

#include <utility>

#include "collection/value.hpp"

namespace quorvel::collection {

namespace {

// Runs `check` on a Value copy of `json`.
template <typename Check>
auto on_value(const Json& json, Check&& check) {
  // The Value may refer to memory of the arena, so both live through the check, and its result
  // must not point into either of them.
  Arena arena;
  const Value value = from_json(json, arena);
  return check(value);
}

// The same for a member that may be absent.
template <typename Check>
auto on_value(const Json* json, Check&& check) {
  Arena arena;
  // An absent member reaches the check as a null pointer and needs no copy. Both calls must give
  // the same type, since the return type is deduced from them.
  if (json == nullptr) return check(nullptr);
  const Value value = from_json(*json, arena);
  return check(&value);
}

}  // namespace

// The two-argument call picks the library's parser. Its result is turned into Json before the
// arena goes out of scope, so the caller gets a value that needs no arena.
std::expected<Json, std::string> parse_saved_table(std::string_view text) {
  Arena arena;
  auto value = parse_saved_table(text, arena);
  if (!value) return std::unexpected(std::move(value.error()));
  return to_json(*value);
}

// The cursor is the caller's own and is passed on by reference, so where the library's parser
// leaves it is where the caller finds it.
std::expected<Json, std::string> parse_lua_value(LuaCursor& cursor, std::size_t depth) {
  Arena arena;
  auto value = parse_lua_value(cursor, depth, arena);
  if (!value) return std::unexpected(std::move(value.error()));
  return to_json(*value);
}

std::expected<std::string, std::string> parse_lua_string(LuaCursor& cursor) {
  Arena arena;
  auto text = parse_lua_string(cursor, arena);
  if (!text) return std::unexpected(std::move(text.error()));
  // Copied into an owned string, because the parsed text may lie in the arena that ends here.
  return std::string(*text);
}

Validation validate_saved_table(const Json& saved) {
  // The parameter must be a Value: that type picks the library's overload, while passing `saved`
  // itself would call this function again without end. The same holds for the other one-line forms
  // below.
  return on_value(saved, [](const Value& v) { return validate_saved_table(v); });
}

Validation validate_observation(const Json& observation) {
  return on_value(observation, [](const Value& v) { return validate_observation(v); });
}

bool any_key_not_unsigned(std::initializer_list<std::string_view> keys, const Json& entry) {
  return on_value(entry, [&](const Value& v) { return any_key_not_unsigned(keys, v); });
}

bool locale_is_invalid(const Json& value) {
  return on_value(value, [](const Value& v) { return locale_is_invalid(v); });
}

Validation validate_observation_sections(const Json& observation) {
  return on_value(observation, [](const Value& v) { return validate_observation_sections(v); });
}

std::expected<const Json*, std::string> require_object(const Json& container, std::string_view member) {
  // Only the yes or no leaves the lambda, since a member found in the copy would dangle once the
  // copy is gone.
  auto verdict = on_value(container, [&](const Value& v) { return require_object(v, member).has_value(); });
  if (!verdict) return std::unexpected(std::string(member) + " must be an object");
  // The verdict came from the copy; the member is now looked up in the caller's own Json. An
  // accepted container that is no object, or one without the member, gives a null pointer and not
  // an error.
  if (!container.is_object()) return nullptr;
  const auto found = container.find(member);
  return found == container.end() ? nullptr : &*found;
}

std::expected<std::span<const Json>, std::string> require_object_list(const Json* value, std::string_view name,
                                                                      std::size_t max_entries) {
  // The entries found in the copy are dropped and only the error is kept. The return type is
  // spelled out because the two returns, an unexpected and an empty pair of braces, have no common
  // type to deduce.
  auto verdict = on_value(value, [&](const Value* v) -> Validation {
    auto entries = require_object_list(v, name, max_entries);
    if (!entries) return std::unexpected(std::move(entries.error()));
    return {};
  });
  if (!verdict) return std::unexpected(std::move(verdict.error()));
  // An accepted value that is absent or no list counts as an empty list. Otherwise the span covers
  // the caller's own array, so it ends with that array or with a change that moves its elements.
  if (value == nullptr || !value->is_array()) return std::span<const Json>();
  return std::span<const Json>(value->get_ref<const Json::array_t&>());
}

bool is_bool_map(const Json& object) {
  return on_value(object, [](const Value& v) { return is_bool_map(v); });
}

bool is_number_map(const Json& value) {
  return on_value(value, [](const Value& v) { return is_number_map(v); });
}

bool bands_invalid(const Json& value) {
  return on_value(value, [](const Value& v) { return bands_invalid(v); });
}

Validation check_v4_container(const Json& saved) {
  return on_value(saved, [](const Value& v) { return check_v4_container(v); });
}

bool is_lower_hex8(const Json& value) {
  return on_value(value, [](const Value& v) { return is_lower_hex8(v); });
}

RowDecodeOutcome decode_v4_row(std::string_view row, std::size_t cap) {
  Arena arena;
  RowDecoder decoder(arena);
  const DecodedRow decoded = decoder.decode(row, cap);
  RowDecodeOutcome outcome;
  // The kind is always copied, the other two fields only when they apply: a row over the cap gives
  // its kind with a null observation and an empty message. The observation becomes Json while
  // decoder and arena still exist.
  outcome.kind = decoded.kind;
  if (decoded.is_observation()) outcome.observation = to_json(decoded.observation);
  if (decoded.is_message()) outcome.message = decoded.message;
  return outcome;
}

void normalize_empty_sections(Json& value) {
  Arena arena;
  Value copy = from_json(value, arena);
  normalize_empty_sections(copy);
  // The whole value is replaced by the normalized copy, so pointers or references into its old
  // contents must not be used afterwards.
  value = to_json(copy);
}

std::expected<SealedSave, std::string> seal_v4_rows(const Json& saved, std::uint64_t now) {
  Arena arena;
  const Value value = from_json(saved, arena);
  auto sealed = seal_v4_rows(value, now);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  SealedSave out;
  out.rows.reserve(sealed->rows.size());
  // Each row is converted while the arena lives, and its reasons are moved along with it, so rows
  // and reasons keep their order and pairing.
  for (SealedRowValue& row : sealed->rows) out.rows.push_back({to_json(row.row), std::move(row.reasons)});
  out.summary = std::move(sealed->summary);
  return out;
}

// The reasons go straight into the caller's list, while the row is changed only on the copy. A
// difference in member count is what tells that the target went: five members before and four
// after means the same erase is done on the Json row.
void attach_section_reasons(Json& row, bool legacy, std::vector<SetAsideReason>& reasons) {
  Arena arena;
  Value copy = from_json(row, arena);
  attach_section_reasons(copy, legacy, reasons);
  // Only a removed target changes the row.
  if (copy.size() != row.size()) row.erase("target");
}

ContributionKeys collect_keys(const Json& saved, std::uint64_t now, bool only_after, std::uint64_t since) {
  Arena arena;
  return collect_keys(from_json(saved, arena), now, only_after, since);
}

}  // namespace quorvel::collection
