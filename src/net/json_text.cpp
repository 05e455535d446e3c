#include "net/json_text.hpp"

#include <cstdint>

namespace quorvel::net {

std::optional<Json> read_json(std::string_view text) {
  // The parser would skip a leading byte-order mark and stop at a NUL byte as if the text ended
  // there; neither belongs in JSON text (a NUL inside a string must be escaped).
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  bool too_deep = false;
  Json::parser_callback_t rules = [&too_deep](int depth, Json::parse_event_t event, Json& value) {
    using Event = Json::parse_event_t;
    if (event == Event::object_start || event == Event::array_start) {
      // `depth` counts the lists and objects around this one.
      if (static_cast<std::size_t>(depth) + 1 >= kMaxJsonNesting) {
        too_deep = true;
        return false;
      }
    } else if (event == Event::value && value.is_number_integer() && !value.is_number_unsigned() &&
               value.get<std::int64_t>() == 0) {
      // Non-negative integers parse as unsigned, so a signed zero can only have been written "-0".
      value = -0.0;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), rules, false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace quorvel::net
