// The reader of JSON from outside (service replies, report records, call payloads): any bytes give
// a value or nothing; a value written back compactly reads again to the same value, and the reply
// rules that look into it never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "collection/json.hpp"
#include "net/client.hpp"
#include "net/json_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = net::read_json(text);
  if (!value) return 0;
  const std::string compact = collection::to_compact(*value);
  auto again = net::read_json(compact);
  if (!again || *again != *value || collection::to_compact(*again) != compact) std::abort();
  const std::string daily = "daily";
  const std::string message = net::rate_limit_message(*value, daily);
  if (message != daily && message.find("busy") == std::string::npos) std::abort();
  (void)collection::find_member(*value, "error");
  return 0;
}
