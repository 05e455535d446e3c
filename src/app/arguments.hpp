#pragma once
// Decoding the named arguments of one IPC call, with the refusal texts the page relies on.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command.hpp"

namespace quorvel::app {

// The payload the bridge carries: normally a JSON value (read from its text by net::read_json), or
// raw bytes.
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<Json, Bytes>;

// Decodes one argument: "invalid args `{arg}` for command `{command}`: {detail}" on refusal.
std::expected<ArgValue, std::string> decode_argument(std::string_view command, const ArgDef& arg,
                                                     const Payload& payload);

// Decodes every argument in the row's order, stopping at the first refusal. A command without
// arguments never looks at the payload.
std::expected<Args, std::string> decode_arguments(const CommandRow& row, const Payload& payload);

}  // namespace quorvel::app
