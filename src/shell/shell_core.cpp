#include "shell/shell_core.hpp"

#include <sodium.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "app/dispatcher.hpp"
#include "app/error_kinds.hpp"
#include "app/json_text_reply.hpp"
#include "net/json_text.hpp"

namespace quorvel::shell {

using collection::Json;

namespace {

std::expected<IpcRequest, std::string> request_of(Json message) {
  const auto invalid = [] { return std::unexpected(std::string(kInvalidMessage)); };
  if (!message.is_object()) return invalid();
  auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) return invalid();

  IpcRequest request;
  request.command = command->get<std::string>();
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_array()) return invalid();
    app::Bytes raw;
    raw.reserve(bytes->size());
    for (const Json& byte : *bytes) {
      // A value that is no byte would otherwise be cut down to one silently.
      if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) return invalid();
      raw.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    request.payload = std::move(raw);
  } else if (auto payload = message.find("payload"); payload != message.end()) {
    request.payload = std::move(*payload);
  } else {
    request.payload = Json(nullptr);
  }
  return request;
}

bool carries_key(const Json& message, std::string_view key) {
  if (key.empty() || !message.is_object()) return false;
  auto sent = message.find("key");
  if (sent == message.end() || !sent->is_string()) return false;
  const auto& text = sent->get_ref<const std::string&>();
  // Compared in constant time, so that the time of a refusal tells nothing about the key.
  return text.size() == key.size() && sodium_memcmp(text.data(), key.data(), key.size()) == 0;
}

app::Call call_of(IpcRequest request, EnvelopeSink sink) {
  app::Call call;
  call.command = std::move(request.command);
  call.payload = std::move(request.payload);
  call.reply = [sink = std::move(sink)](std::expected<Json, std::string> result) { sink(envelope_of(result)); };
  return call;
}

}  // namespace

std::expected<IpcRequest, std::string> parse_bridge_message(std::string_view text) {
  return request_of(net::read_json(text).value_or(Json()));
}

std::string new_bridge_key() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, 2 * bytes.size() + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data(), 2 * bytes.size());
}

std::string script_with_bridge_key(std::string_view script, std::string_view key) {
  std::string text(script);
  for (auto at = text.find(kBridgeKeyMark); at != std::string::npos; at = text.find(kBridgeKeyMark, at + key.size())) {
    text.replace(at, kBridgeKeyMark.size(), key);
  }
  return text;
}

Envelope envelope_of(const std::expected<Json, std::string>& result) {
  if (result) return {true, "{\"ok\":" + app::reply_json(*result) + "}"};
  Json envelope = Json::object({{"err", result.error()}});
  if (auto kind = app::error_kind(result.error())) envelope["kind"] = std::string(*kind);
  return {false, collection::to_compact(envelope)};
}

bool may_call_commands(const AppConfig& config, std::string_view window_label, std::string_view page_uri) {
  if (window_label != config.capability.window) return false;
  std::string_view origin = config.capability.origin;
  if (page_uri.substr(0, origin.size()) != origin) return false;
  std::string_view rest = page_uri.substr(origin.size());
  // "app://localhost.evil/" or "app://localhost:1/" is another origin.
  return rest.empty() || rest.front() == '/';
}

// One thread that runs the jobs given to it one at a time, in the order given.
class CommandThread {
 public:
  CommandThread() : state_(std::make_shared<State>()), worker_([state = state_] { run(*state); }) {}

  ~CommandThread() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closing = true;
    }
    state_->wake.notify_one();
    // A job can drop the last hold on the core's owner and so end the core on this very thread,
    // which cannot wait for itself: it finishes its queue alone, on the state it shares.
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();
    } else {
      worker_.join();
    }
  }

  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(state_->mutex);
      state_->jobs.push_back(std::move(job));
    }
    state_->wake.notify_one();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool closing = false;
  };

  static void run(State& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
      state.wake.wait(lock, [&state] { return state.closing || !state.jobs.empty(); });
      // Closing ends the thread only once every call taken before has been handed on.
      if (state.jobs.empty()) return;
      std::function<void()> job = std::move(state.jobs.front());
      state.jobs.pop_front();
      lock.unlock();
      job();
      // What the job holds (the call, the sink) goes before the lock is taken again.
      job = nullptr;
      lock.lock();
    }
  }

  std::shared_ptr<State> state_;
  std::thread worker_;
};

ShellCore::ShellCore(const AppConfig& config, const net::CommandContext& command_context,
                     std::span<const app::CommandRow> commands, WindowThread window_thread)
    : config_(config),
      command_context_(command_context),
      commands_(commands),
      window_thread_(std::move(window_thread)),
      command_thread_(std::make_unique<CommandThread>()) {}

ShellCore::~ShellCore() = default;

bool ShellCore::admits(Caller caller, const EnvelopeSink& sink) const {
  if (may_call_commands(config_, caller.window_label, caller.page_uri)) return true;
  refuse(std::string(kCallRefusedMessage), sink);
  return false;
}

void ShellCore::refuse(std::string message, EnvelopeSink sink) const {
  command_thread_->post([message = std::move(message), sink = std::move(sink)] {
    sink(envelope_of(std::unexpected(message)));
  });
}

void ShellCore::dispatch(IpcRequest request, EnvelopeSink sink) const {
  // The job holds nothing of the core itself: the command may end the core's owner.
  command_thread_->post([call = call_of(std::move(request), std::move(sink)),
                         &context = command_context_, commands = commands_]() mutable {
    app::dispatch_command(std::move(call), context, commands);
  });
}

void ShellCore::on_window_thread(const std::function<void()>& job) const {
  if (!window_thread_) {
    job();
    return;
  }
  std::promise<void> ran;
  auto done = ran.get_future();
  window_thread_([&job, &ran] {
    job();
    ran.set_value();
  });
  done.wait();
}

void ShellCore::call(Caller caller, IpcRequest request,
                     EnvelopeSink sink) const {
  if (admits(caller, sink)) dispatch(std::move(request), std::move(sink));
}

void ShellCore::call(Caller caller, std::string message, std::string_view key, EnvelopeSink sink) const {
  // The caller is checked before the message is read, so a refused page learns nothing more.
  if (!admits(caller, sink)) return;
  // The message is read on the command thread, in its place among the calls: a whole save in a
  // call would otherwise hold up the window while it is read.
  command_thread_->post([message = std::move(message), key = std::string(key),
                         sink = std::move(sink), &context = command_context_, commands = commands_]() mutable {
    Json value = net::read_json(message).value_or(Json());
    // Not from the top frame's own script: no reply at all, so that the sender learns nothing.
    if (!carries_key(value, key)) return;
    auto request = request_of(std::move(value));
    if (!request) {
      sink(envelope_of(std::unexpected(std::move(request.error()))));
      return;
    }
    app::dispatch_command(call_of(std::move(*request), std::move(sink)), context, commands);
  });
}

}  // namespace quorvel::shell
