#pragma once
// The JSON value model shared by the whole program.
//
// A number keeps one of three representations: unsigned 64-bit integer, signed 64-bit integer
// (negative values only) or 64-bit float. A float never counts as an integer, even when whole.
// Objects keep their keys in ascending byte order (nlohmann::json's std::map).

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::collection {

using Json = nlohmann::json;

// An unsigned 64-bit integer. A signed integer is never "unsigned", whatever its value.
inline bool is_unsigned_integer(const Json& value) noexcept { return value.is_number_unsigned(); }

// Either integer representation; never a float.
inline bool is_integer(const Json& value) noexcept { return value.is_number_integer(); }

// Builds a number the way the model keeps it: non-negative integers are unsigned, negative ones signed.
inline Json make_integer(std::int64_t value) {
  return value < 0 ? Json(value) : Json(static_cast<std::uint64_t>(value));
}

// Compact text: no spaces, keys sorted. Strings in the model are valid UTF-8, so this never throws
// for values the library builds; foreign bytes are replaced rather than thrown on.
inline std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Two-space indentation, keys sorted, no final newline.
inline std::string to_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// The member `key` of `object`; nullptr when absent or when `object` is not an object. The program's
// one member lookup: readers of replies, documents and saves all go through it.
inline const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The null-safe form for chained lookups: nothing is found below a missing value.
inline const Json* find_member(const Json* object, std::string_view key) {
  return object == nullptr ? nullptr : find_member(*object, key);
}

// The member, or a null value when find_member finds none, for readers that test the kind anyway.
inline const Json& member_or_null(const Json& object, std::string_view key) {
  static const Json null;
  const Json* found = find_member(object, key);
  return found != nullptr ? *found : null;
}

}  // namespace quorvel::collection
