// Argument decoding of every command: any payload text, read as the bridge reads it, is decoded
// for each row of the command table; each argument is refused with the row's message prefix or
// decoded to the kind the row asks for. The same bytes as a raw-bytes payload are refused by every
// command that takes arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "app/arguments.hpp"
#include "app/command_table.hpp"
#include "net/json_text.hpp"

namespace {

using namespace quorvel::app;

bool fits(ArgType type, const ArgValue& value) {
  switch (type) {
    case ArgType::String: return std::holds_alternative<std::string>(value);
    case ArgType::Integer: return std::holds_alternative<std::int64_t>(value);
    case ArgType::OptionalString: return !std::holds_alternative<std::int64_t>(value);
    case ArgType::OptionalInteger: return !std::holds_alternative<std::string>(value);
  }
  return false;
}

void check(const CommandRow& row, const Payload& payload) {
  auto args = decode_arguments(row, payload);
  if (!args) {
    const std::string suffix = "` for command `" + std::string(row.name) + "`: ";
    if (!args.error().starts_with("invalid args `") || args.error().find(suffix) == std::string::npos) std::abort();
    return;
  }
  if (args->values().size() != row.args.size()) std::abort();
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    if (!fits(row.args.items[i].type, args->values()[i])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Payload bytes = Bytes(data, data + size);
  for (const CommandRow& row : command_table()) {
    check(row, bytes);
    if (row.args.size() > 0 && decode_arguments(row, bytes)) std::abort();
  }
  auto json = quorvel::net::read_json(text);
  if (!json) return 0;
  const Payload payload = std::move(*json);
  for (const CommandRow& row : command_table()) check(row, payload);
  return 0;
}
