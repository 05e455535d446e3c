// Any text either parses to an object or gives a message; nothing crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "collection/saved_table.hpp"
#include "support/json_forms.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = quorvel::collection::parse_saved_table(text);
  if (result.has_value()) {
    if (!result->is_object()) std::abort();
    // Every string in the value is valid UTF-8, so writing it out never throws.
    (void)result->dump();
  } else if (result.error().empty()) {
    std::abort();
  }
  return 0;
}
