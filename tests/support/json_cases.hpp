#pragma once
// Small builders for table-driven tests over JSON values.

#include <cstddef>
#include <string>
#include <string_view>

#include "collection/json.hpp"

namespace quorvel::test_support {

using collection::Json;

// A JSON list of `count` copies of `entry`.
Json repeat(const Json& entry, std::size_t count);

// The JSON text `base` with the value at the JSON pointer `path` (e.g. "/loot/items") set to `value`.
Json with(std::string_view base, const std::string& path, Json value);

// A text of exactly `bytes` bytes.
std::string text_of(std::size_t bytes, char fill = 'a');

}  // namespace quorvel::test_support
