#pragma once
// The one handler of the page's IPC calls: matches the name, decodes the arguments and runs the
// command on the calling thread (synchronous) or as a task on the context's async run time. An
// exception that escapes a command becomes that command's error reply.

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/arguments.hpp"
#include "app/command.hpp"
#include "app/command_table.hpp"

namespace quorvel::app {

// Settles the page's promise: the reply value, or the command's error message. Called at most
// once; never for a command that gives no reply.
using ReplyChannel = std::function<void(std::expected<Json, std::string>)>;

struct Call {
  std::string command;
  Payload payload;
  ReplyChannel reply;
};

// True when the name is one of the table's commands, whatever the command's outcome; false (after
// replying "Command {} not found") otherwise. Never waits for an asynchronous command. The context
// must outlive every task it starts.
bool dispatch_command(Call call, const net::CommandContext& context, std::span<const CommandRow> table = command_table());

// The error of a name that matches no command.
std::string command_not_found(std::string_view name);

// The error of a command that ended by throwing instead of answering.
std::string command_failed(std::string_view name);

}  // namespace quorvel::app
