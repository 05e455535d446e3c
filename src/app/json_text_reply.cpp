/*
 * Carries finished JSON text through the dispatcher inside a binary value marked with a private
 * subtype, so its bytes are never rebuilt. Wrapping sets the mark, and unwrapping checks it before
 * reading the bytes as text.
 */
#include "app/json_text_reply.hpp"

#include <cstdint>
#include <vector>

namespace quorvel::app {

namespace {
// 'J': the only binary values the dispatcher ever carries are written JSON texts.
constexpr std::uint8_t kJsonTextSubtype = 0x4a;
}  // namespace

Json json_text_value(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kJsonTextSubtype);
}

CommandResult json_array_text_reply(std::expected<std::string, std::string> text, std::string_view command) {
  if (!text) return std::unexpected(std::move(text.error()));
  // The parse only checks the text and its result is dropped. Without exceptions, malformed text
  // gives a discarded value, which is no array, so it fails just as an object does.
  if (!Json::parse(*text, nullptr, false).is_array()) {
    return std::unexpected(std::string(command) + " gave no list");
  }
  return reply_value(json_text_value(*text));
}

std::optional<std::string_view> json_text_of(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const Json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kJsonTextSubtype) return std::nullopt;
  // The view borrows the value's own bytes and must not outlive it.
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string reply_json(const Json& value) {
  if (auto text = json_text_of(value)) return std::string(*text);
  return collection::to_compact(value);
}

}  // namespace quorvel::app
