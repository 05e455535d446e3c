#include "app/dispatcher.hpp"

#include <utility>

namespace quorvel::app {

namespace {

// Decodes and runs one matched call, then replies; used on the main thread for synchronous
// commands and inside the task for asynchronous ones.
void run_call(const CommandRow& row, Call& call, platform::AsyncRuntime& runtime) {
  auto args = decode_arguments(row, call.payload);
  if (!args) {
    call.reply(std::unexpected(std::move(args.error())));
    return;
  }
  CommandInput input{row.name, *args, row.handle ? call.app.get() : nullptr, runtime};
  CommandResult result = row.handler(input);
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

bool dispatch_command(Call call, platform::AsyncRuntime& runtime, std::span<const CommandRow> table) {
  const CommandRow* row = find_command(table, call.command);
  if (row == nullptr) {
    call.reply(std::unexpected(command_not_found(call.command)));
    return false;
  }
  if (row->runs == Runs::Async) {
    runtime.spawn([row, &runtime, owned = std::make_shared<Call>(std::move(call))] {
      run_call(*row, *owned, runtime);
    });
  } else {
    run_call(*row, call, runtime);
  }
  return true;
}

}  // namespace quorvel::app
