/*
 * Builds JSON inputs for table rows and compares a validation result with the row's expected
 * message, so that a failed row prints both the actual and the expected outcome.
 */
#include "support/json_cases.hpp"

#include <utility>
#include <vector>

namespace quorvel::test_support {

Json repeat(const Json& entry, std::size_t count) { return Json(std::vector<Json>(count, entry)); }

Json with(std::string_view base, const std::string& path, Json value) {
  Json result = Json::parse(base);
  // The JSON pointer creates members missing on the way, so a row can add a field as well as
  // replace one; a `base` that does not parse throws.
  result[Json::json_pointer(path)] = std::move(value);
  return result;
}

std::string text_of(std::size_t bytes, char fill) { return std::string(bytes, fill); }

::testing::AssertionResult validation_is(const std::expected<void, std::string>& result, const std::string& message) {
  if (message.empty()) {
    if (result.has_value()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "refused with \"" << result.error() << "\", expected to pass";
  }
  if (result.has_value()) return ::testing::AssertionFailure() << "passed, expected \"" << message << "\"";
  if (result.error() == message) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "refused with \"" << result.error() << "\", expected \"" << message << "\"";
}

}  // namespace quorvel::test_support
