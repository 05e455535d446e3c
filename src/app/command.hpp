#pragma once
// What one command of the page's IPC bridge is: its row in the command table (name, arguments in
// decoding order, how it runs) and the function that carries it out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "collection/json.hpp"
#include "net/command_context.hpp"

namespace quorvel::app {

using Json = collection::Json;

enum class ArgType { String, OptionalString, Integer, OptionalInteger };

struct ArgDef {
  std::string_view name;
  ArgType type = ArgType::String;
};

// At most three arguments (send_feedback); fixed capacity keeps the table constexpr.
struct ArgList {
  std::array<ArgDef, 3> items{};
  std::size_t count = 0;

  constexpr ArgList() = default;
  constexpr ArgList(std::initializer_list<ArgDef> list) {
    for (const ArgDef& row : list) items[count++] = row;
  }
  constexpr const ArgDef* begin() const { return items.data(); }
  constexpr const ArgDef* end() const { return items.data() + count; }
  constexpr std::size_t size() const { return count; }
};

// Sync inline: decoded and carried out by the dispatcher on the calling thread (the shell core's
// command thread) before it returns. Async: one task on the context's async run time, which decodes
// the arguments itself.
enum class Runs { SyncInline, Async };

// A decoded argument: none (optional and absent or null), a text or a signed 64-bit integer.
using ArgValue = std::variant<std::monostate, std::string, std::int64_t>;

class Args {
 public:
  Args() = default;
  explicit Args(std::vector<ArgValue> values) : values_(std::move(values)) {}

  const std::string& text(std::size_t index) const { return std::get<std::string>(values_.at(index)); }
  std::int64_t integer(std::size_t index) const { return std::get<std::int64_t>(values_.at(index)); }
  std::optional<std::string> optional_text(std::size_t index) const;
  std::optional<std::int64_t> optional_integer(std::size_t index) const;
  const std::vector<ArgValue>& values() const { return values_; }

 private:
  std::vector<ArgValue> values_;
};

struct CommandInput {
  std::string_view command;
  const Args& args;
  const net::CommandContext& context;
};

// Success is the reply value (a text becomes a JSON string, a list a JSON array, nothing null);
// an empty optional means the command gives no reply at all (the process is ending).
using CommandResult = std::expected<std::optional<Json>, std::string>;

using Handler = CommandResult (*)(const CommandInput&);

struct CommandRow {
  std::string_view name;
  ArgList args;
  Runs runs = Runs::SyncInline;
  Handler handler = nullptr;
};

// Adapters that turn the plain results of command functions into replies.
inline CommandResult reply_value(Json value) { return std::optional<Json>(std::move(value)); }
inline CommandResult no_reply() { return std::optional<Json>(); }

inline CommandResult to_result(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return reply_value(nullptr);
}

template <typename T>
CommandResult to_result(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (!*result) return reply_value(nullptr);
    return reply_value(Json(std::move(**result)));
  } else {
    return reply_value(Json(std::move(*result)));
  }
}

}  // namespace quorvel::app
