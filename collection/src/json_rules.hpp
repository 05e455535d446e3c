#pragma once
// Small lookups and value tests shared by the save and row validations.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "collection/json.hpp"

namespace quorvel::collection::detail {

// The member `key` of `object`, or nullptr when absent or when `object` is not an object.
inline const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The null-safe form for chained lookups: nothing is found below a missing value.
inline const Json* find_member(const Json* object, std::string_view key) {
  return object == nullptr ? nullptr : find_member(*object, key);
}

// Any number of the model; a float must be finite.
inline bool is_finite_number(const Json& value) {
  return value.is_number() && (!value.is_number_float() || std::isfinite(value.get<double>()));
}

// A string of 1 to `max_bytes` bytes.
inline bool is_short_string(const Json& value, std::size_t max_bytes) {
  if (!value.is_string()) return false;
  const std::size_t size = value.get_ref<const Json::string_t&>().size();
  return size >= 1 && size <= max_bytes;
}

inline bool is_empty_object(const Json& value) { return value.is_object() && value.empty(); }

// An unsigned integer no greater than `max`.
inline bool is_small_unsigned(const Json& value, std::uint64_t max) {
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= max;
}

inline std::unexpected<std::string> failure(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace quorvel::collection::detail

// Returns the failure of a check from the enclosing function; validations stop at the first one.
#define QUORVEL_CHECK(expr)                                           \
  do {                                                                \
    if (auto quorvel_check_result_ = (expr); !quorvel_check_result_) \
      return std::unexpected(std::move(quorvel_check_result_.error())); \
  } while (false)

// Binds `name` to the value of a check that yields one, or returns its failure.
#define QUORVEL_ASSIGN_OR_RETURN(name, expr)                                   \
  auto name##_result_ = (expr);                                                \
  if (!name##_result_) return std::unexpected(std::move(name##_result_.error())); \
  const auto name = *name##_result_
