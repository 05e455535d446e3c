#include "app/dispatcher.hpp"

#include <utility>

namespace quorvel::app {

namespace {

// Decodes and runs one matched call, then replies; used on the calling thread for synchronous
// commands and inside the task for asynchronous ones.
void run_call(const CommandRow& row, Call& call, const net::CommandContext& context) {
  CommandResult result;
  try {
    auto args = decode_arguments(row, call.payload);
    if (!args) {
      result = std::unexpected(std::move(args.error()));
    } else {
      CommandInput input{row.name, *args, context};
      result = row.handler(input);
    }
  } catch (...) {
    // Whatever a command throws, the page gets an answer and the program goes on.
    result = std::unexpected(command_failed(row.name));
  }
  if (!result) {
    call.reply(std::unexpected(std::move(result.error())));
  } else if (result->has_value()) {
    call.reply(std::move(**result));
  }
}

}  // namespace

std::string command_not_found(std::string_view name) {
  std::string message = "Command ";
  message.append(name).append(" not found");
  return message;
}

std::string command_failed(std::string_view name) {
  std::string message = "Command ";
  message.append(name).append(" failed unexpectedly");
  return message;
}

bool dispatch_command(Call call, const net::CommandContext& context, std::span<const CommandRow> table) {
  const CommandRow* row = find_command(table, call.command);
  if (row == nullptr) {
    call.reply(std::unexpected(command_not_found(call.command)));
    return false;
  }
  if (row->runs == Runs::Async) {
    context.runtime().spawn([row, &context, owned = std::make_shared<Call>(std::move(call))] {
      run_call(*row, *owned, context);
    });
  } else {
    run_call(*row, call, context);
  }
  return true;
}

}  // namespace quorvel::app
