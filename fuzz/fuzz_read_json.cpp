// The reader of JSON from outside (service replies, report records, call payloads): any bytes give
// a value or nothing, exactly as nlohmann's parser gives under the same rules; a value written back
// compactly reads again to the same value, and the reply rules that look into it never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "collection/json.hpp"
#include "net/client.hpp"
#include "net/json_text.hpp"
#include "support/json_reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = net::read_json(text);
  auto reference = test_support::reference_read_json(text);
  if (value.has_value() != reference.has_value()) std::abort();
  if (!value) return 0;
  if (*value != *reference || test_support::json_kinds(*value) != test_support::json_kinds(*reference) ||
      collection::to_compact(*value) != collection::to_compact(*reference)) {
    std::abort();
  }
  const std::string compact = collection::to_compact(*value);
  auto again = net::read_json(compact);
  if (!again || *again != *value || collection::to_compact(*again) != compact) std::abort();
  const std::string daily = "daily";
  const std::string message = net::rate_limit_message(*value, daily);
  if (message != daily && message.find("busy") == std::string::npos) std::abort();
  (void)collection::find_member(*value, "error");
  return 0;
}
