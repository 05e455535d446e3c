#pragma once
// The collector save: the strict parser of its Lua table assignment.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "collection/json.hpp"

namespace quorvel::collection {

// The largest save text that is parsed at all.
inline constexpr std::size_t kMaxSaveBytes = 4194304;
// Values at depths 0..32 below the assignment, and at most this many values in one parse.
inline constexpr std::size_t kMaxValueDepth = 32;
inline constexpr std::size_t kMaxValues = 100000;

// The parser's state for one parse: the borrowed text, the next byte to read, and the number
// of values begun so far.
struct LuaCursor {
  std::string_view text;
  std::size_t position = 0;
  std::size_t values = 0;
};

// Parses `QuorvelDB = <table>` into a JSON object, or gives the first failure as a message.
std::expected<Json, std::string> parse_saved_table(std::string_view text);

// One value at the cursor (whitespace before it skipped); `depth` is 0 for the assigned table.
std::expected<Json, std::string> parse_lua_value(LuaCursor& cursor, std::size_t depth);

// One double-quoted string literal at the cursor (whitespace before it skipped).
std::expected<std::string, std::string> parse_lua_string(LuaCursor& cursor);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace quorvel::collection
