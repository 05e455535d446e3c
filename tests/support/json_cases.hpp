#pragma once
// Small builders for table-driven tests over JSON values.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "collection/json.hpp"

namespace quorvel::test_support {

using collection::Json;

// A JSON list of `count` copies of `entry`.
Json repeat(const Json& entry, std::size_t count);

// The JSON text `base` with the value at the JSON pointer `path` (e.g. "/loot/items") set to `value`.
Json with(std::string_view base, const std::string& path, Json value);

// A text of exactly `bytes` bytes.
std::string text_of(std::size_t bytes, char fill = 'a');

// A validation result against a table row's expectation: an empty `message` means accepted,
// anything else the exact failure text.
::testing::AssertionResult validation_is(const std::expected<void, std::string>& result, const std::string& message);

}  // namespace quorvel::test_support
