#pragma once
// The shell's portable core, shared by every backend (the GTK window, the headless host): the
// capability check, the IPC envelope and the hand-off of each call to the dispatcher on the core's
// command thread. A backend adds only its window, tray, folder dialog, the way an envelope gets
// back to its UI thread and the way a job reaches that thread.

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/arguments.hpp"
#include "app/command_table.hpp"
#include "net/command_context.hpp"
#include "shell/app_config.hpp"

namespace quorvel::shell {

// One call of the page: the command's name and its named arguments (or raw bytes).
struct IpcRequest {
  std::string command;
  app::Payload payload;
};

// The bridge's message text: {"cmd": name, "payload": value} or {"cmd": name, "bytes": [0-255, ...]}.
// A message without "payload" or "bytes" carries null. The window's own script adds "key" (below).
std::expected<IpcRequest, std::string> parse_bridge_message(std::string_view text);

// Every frame of the window's page can post to the bridge, but only the script the shell injects
// into the top frame knows the key of the page load: the shell makes a fresh one for every load,
// writes it into that script in place of `kBridgeKeyMark`, and takes only messages carrying it.
inline constexpr std::string_view kBridgeKeyMark = "@QUORVEL_BRIDGE_KEY@";
// 32 random bytes as 64 hexadecimal digits.
std::string new_bridge_key();
// The injected script with `key` in place of its mark.
std::string script_with_bridge_key(std::string_view script, std::string_view key);

// What settles the page's promise: {"ok":value} or {"err":"message"}, the latter with "kind" beside
// the message when the page acts on that error (app/error_kinds.hpp).
struct Envelope {
  bool ok = false;
  std::string text;
};
Envelope envelope_of(const std::expected<collection::Json, std::string>& result);

// Receives a call's envelope, at most once, on whichever thread the command ended; never for a
// command that gives no reply, nor for a bridge message without the page load's key.
using EnvelopeSink = std::function<void(Envelope)>;

// Where a call comes from: the window's label and the address of the page it shows. Read only
// while `ShellCore::call` runs.
struct Caller {
  std::string_view window_label;
  std::string_view page_uri;
};

// The capability check: whether a call from this window and page may reach the program's commands.
bool may_call_commands(const AppConfig& config, std::string_view window_label, std::string_view page_uri);

// Runs a job on the window's thread, the one thread that may touch the window, the tray and the
// toolkit; it may return before the job has run.
using WindowThread = std::function<void(std::function<void()>)>;

class CommandThread;

inline constexpr std::string_view kCallRefusedMessage = "This page may not call the program's commands";
inline constexpr std::string_view kInvalidMessage = "The IPC message is invalid";

class ShellCore {
 public:
  // Without `window_thread` there is no window: a job for it runs at once on the calling thread.
  ShellCore(const AppConfig& config, const net::CommandContext& command_context, std::span<const app::CommandRow> commands,
            WindowThread window_thread = {});
  // Hands on the calls already taken before it returns; the command context must outlive them.
  ~ShellCore();
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  // Refuses the call unless the capability allows its caller, else hands it to the dispatcher; the
  // envelope goes to `sink`. Returns at once: every call is handed on, one at a time and in call
  // order, on the core's one command thread, where synchronous commands run, so that they answer in
  // the order of the calls and never hold up the window.
  void call(Caller caller, IpcRequest request, EnvelopeSink sink) const;
  // The same for the bridge's message text, which must carry `key`, the page load's bridge key: a
  // message without it gets no reply and reaches no command. The text is read on the command thread.
  void call(Caller caller, std::string message, std::string_view key,
            EnvelopeSink sink) const;

  // Runs `job` on the window's thread and waits until it has run there: for what a command must do
  // to the window, the tray or the toolkit. Never call it from the window's thread with a
  // `window_thread` that only queues the job.
  void on_window_thread(const std::function<void()>& job) const;

 private:
  // Refuses the call through `sink` unless the capability allows its caller.
  bool admits(Caller caller, const EnvelopeSink& sink) const;
  void dispatch(IpcRequest request, EnvelopeSink sink) const;
  // An error reply, in its place among the replies of the calls before it.
  void refuse(std::string message, EnvelopeSink sink) const;

  const AppConfig& config_;
  const net::CommandContext& command_context_;
  std::span<const app::CommandRow> commands_;
  WindowThread window_thread_;
  std::unique_ptr<CommandThread> command_thread_;
};

}  // namespace quorvel::shell
