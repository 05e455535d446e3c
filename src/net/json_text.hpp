#pragma once
// JSON that comes from outside the program (service replies, the page's records and call
// payloads), read under one set of rules. Members are looked up with collection::find_member.

#include <cstddef>
#include <optional>
#include <string_view>

#include "collection/json.hpp"

namespace quorvel::net {

using collection::Json;

// Lists and objects nested this deep or deeper (the outermost counting as the first) are refused.
inline constexpr std::size_t kMaxJsonNesting = 128;

// One JSON value with only space, tab, line feed or carriage return around it (a byte-order mark
// is none of these); nullopt for anything else. Numbers keep their three representations: a
// non-negative integer is unsigned, a negative one signed, and -0, a fraction, an exponent or an
// integer beyond 64 bits a float; a number that is not finite is refused, as are invalid UTF-8 and
// lone surrogate escapes. A key repeated in one object keeps its last value.
std::optional<Json> read_json(std::string_view text);

}  // namespace quorvel::net
