#pragma once
// The save check report: the collector save's parse, validation and seal condensed into the one
// object the page shows and remembers.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "collection/json.hpp"
#include "collection/seal.hpp"

namespace quorvel::app {

// The SaveCheckReport of a sealed save; `since_seq` is the newest row number already uploaded.
collection::Json save_check_report(const collection::Value& saved, const collection::SealedRows& sealed,
                                   std::optional<std::int64_t> since_seq);

// Parses, validates and seals the save text with the second of `now`, and gives the report
// pretty-printed with two-space indentation; a failure is the library's message unchanged. With
// `parallel_for` the rows are decoded and checked on its threads; with `kept` the check fills memory
// kept from an earlier one when it is free. The report is the same either way.
std::expected<std::string, std::string> parse_saved_variables(std::string_view text,
                                                              std::optional<std::int64_t> since_seq,
                                                              std::chrono::system_clock::time_point now,
                                                              const collection::ParallelFor& parallel_for = {},
                                                              collection::KeptCheckMemory* kept = nullptr);

}  // namespace quorvel::app
