#pragma once
// Replies whose JSON text is already written. The value model keeps object keys sorted, so a reply
// that must reach the page in the field order it was written in (the game folder rows: path,
// product, version, label) cannot be rebuilt as a value. Such a reply travels through the
// dispatcher as a binary value of its own subtype and comes out of `reply_json` unchanged.

#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"

namespace quorvel::app {

// Wraps JSON text (the caller wrote it and vouches that it is JSON) as a reply value.
Json json_text_value(std::string_view text);

// The reply of a command that wrote its answer as JSON text: refused unless the text is a JSON
// array, carried unchanged otherwise.
CommandResult json_array_text_reply(std::expected<std::string, std::string> text, std::string_view command);

// The JSON text held by a value made with json_text_value, or nullopt for any other value.
std::optional<std::string_view> json_text_of(const Json& value);

// The reply as compact JSON text: written text as it was written, any other value serialised.
std::string reply_json(const Json& value);

}  // namespace quorvel::app
