#pragma once
// A strict reader of one JSON text (RFC 8259) into the value model, with a nesting bound.

#include <cstddef>
#include <optional>
#include <string_view>

#include "collection/json.hpp"

namespace quorvel::collection {

// The value of `text`: one JSON value with only whitespace around it, nesting at most `max_depth`
// arrays and objects. Numbers keep the three representations (-0 is the float -0.0); a number
// that is not finite as a 64-bit float, invalid UTF-8, a lone surrogate escape or anything
// outside the grammar gives nullopt. A key repeated in one object keeps its last value.
std::optional<Json> read_json_text(std::string_view text, std::size_t max_depth);

}  // namespace quorvel::collection
