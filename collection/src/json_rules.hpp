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
#include "collection/value.hpp"

namespace quorvel::collection::detail {

using collection::find_member;

// Any number of the model; a float must be finite.
inline bool is_finite_number(const Value& value) {
  return value.is_integer() || (value.is_float() && std::isfinite(value.as_double()));
}

// A string of 1 to `max_bytes` bytes.
inline bool is_short_string(const Value& value, std::size_t max_bytes) {
  if (!value.is_string()) return false;
  const std::size_t size = value.text().size();
  return size >= 1 && size <= max_bytes;
}

inline bool is_empty_object(const Value& value) { return value.is_object() && value.empty(); }

// An unsigned integer no greater than `max`.
inline bool is_small_unsigned(const Value& value, std::uint64_t max) {
  return value.is_unsigned() && value.as_unsigned() <= max;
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
