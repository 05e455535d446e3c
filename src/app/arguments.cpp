/*
 * Turns the JSON payload of an IPC call into the typed values a command's handler reads by
 * position. decode_arguments walks the row's argument list and hands each entry to
 * decode_argument, which finds the member by name, checks its kind against the ArgType and either
 * converts it or builds a refusal through invalid. Values are stored in the row's order, so index
 * 0 in Args is the first argument listed in the table.
 */
#include "app/arguments.hpp"

#include <limits>

#include "collection/json.hpp"

namespace quorvel::app {

namespace {

std::string invalid(std::string_view command, std::string_view argument, std::string_view detail) {
  std::string message = "invalid args `";
  message.append(argument).append("` for command `").append(command).append("`: ").append(detail);
  return message;
}

// How the JSON reader names a value it did not expect.
std::string describe(const Json& value) {
  // Scalars show their value while arrays and objects show only their kind, which keeps nested
  // content out of the refusal text.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + collection::to_compact(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "byte array";
  }
}

// The optional types share the name of their required form: the number 5 sent for an optional text
// gives "invalid type: integer `5`, expected a string".
std::string expected_name(ArgType type) {
  return (type == ArgType::String || type == ArgType::OptionalString) ? "a string" : "i64";
}

bool is_optional(ArgType type) { return type == ArgType::OptionalString || type == ArgType::OptionalInteger; }

}  // namespace

std::optional<std::string> Args::optional_text(std::size_t index) const {
  const ArgValue& value = values_.at(index);
  // An absent optional is stored as monostate, so get_if gives null and the result is nullopt; an
  // index past the end throws from at.
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::nullopt;
}

std::optional<std::int64_t> Args::optional_integer(std::size_t index) const {
  const ArgValue& value = values_.at(index);
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  return std::nullopt;
}

std::expected<ArgValue, std::string> decode_argument(std::string_view command, const ArgDef& arg,
                                                     const Payload& payload) {
  const auto* json = std::get_if<Json>(&payload);
  // This test comes before any look at the argument's type, so a bytes payload is refused even for
  // an optional argument.
  if (json == nullptr) {
    std::string detail = "command ";
    detail.append(command).append(" expected a value for key ").append(arg.name);
    detail.append(" but the IPC call used a bytes payload");
    return std::unexpected(invalid(command, arg.name, detail));
  }

  const Json* member = collection::find_member(*json, arg.name);
  if (member == nullptr) {
    if (is_optional(arg.type)) return ArgValue{};
    std::string detail = "command ";
    detail.append(command).append(" missing required key ").append(arg.name);
    return std::unexpected(invalid(command, arg.name, detail));
  }
  // Null counts as absent only for optional types; for a required one it falls through to the
  // switch and is refused as a type mismatch.
  if (member->is_null() && is_optional(arg.type)) return ArgValue{};

  auto mismatch = [&] {
    return std::unexpected(invalid(command, arg.name,
                                   "invalid type: " + describe(*member) + ", expected " + expected_name(arg.type)));
  };

  switch (arg.type) {
    case ArgType::String:
    case ArgType::OptionalString:
      if (!member->is_string()) return mismatch();
      return ArgValue{member->get<std::string>()};
    case ArgType::Integer:
    case ArgType::OptionalInteger:
      // In nlohmann's library is_number_integer is also true for unsigned values, so those are
      // excluded here and get the range check below.
      if (member->is_number_integer() && !member->is_number_unsigned()) {
        return ArgValue{member->get<std::int64_t>()};
      }
      if (member->is_number_unsigned()) {
        auto value = member->get<std::uint64_t>();
        // 9223372036854775807 passes and 9223372036854775808 is refused; without this test the
        // cast would turn the latter into a negative number.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return std::unexpected(invalid(command, arg.name,
                                         "invalid value: integer `" + std::to_string(value) + "`, expected i64"));
        }
        return ArgValue{static_cast<std::int64_t>(value)};
      }
      return mismatch();
  }
  return mismatch();
}

std::expected<Args, std::string> decode_arguments(const CommandRow& row, const Payload& payload) {
  std::vector<ArgValue> values;
  values.reserve(row.args.size());
  for (const ArgDef& arg : row.args) {
    auto value = decode_argument(row.name, arg, payload);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return Args(std::move(values));
}

}  // namespace quorvel::app
