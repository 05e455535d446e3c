// The shell core that the window and the headless host share: the bridge message, the envelope,
// the capability check in front of the dispatcher.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "app/json_text_reply.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/shell_core.hpp"
#include "support/json_reference.hpp"
#include "support/test_context.hpp"

namespace quorvel::shell {
namespace {

using collection::Json;
using namespace std::chrono_literals;

// Covers the three shapes a payload can take: the "payload" value as Json, the "bytes" array as
// app::Bytes, and a null Json when the message has neither. std::get throws on the wrong
// alternative, so a payload parsed into another shape fails here even if its content looks right.
TEST(BridgeMessage, GivesTheCommandWithItsArgumentsOrBytes) {
  auto named = parse_bridge_message(R"({"cmd":"open_page","payload":{"page":"home"}})");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->command, "open_page");
  EXPECT_EQ(std::get<Json>(named->payload), Json({{"page", "home"}}));

  auto raw = parse_bridge_message(R"({"cmd":"encrypt_to_site","bytes":[0,1,255]})");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(std::get<app::Bytes>(raw->payload), (app::Bytes{0, 1, 255}));

  auto bare = parse_bridge_message(R"({"cmd":"whoami"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(std::get<Json>(bare->payload), Json(nullptr));
}

TEST(BridgeMessage, RefusesWhatIsNoCallAndBytesThatAreNoBytes) {
  // Each text breaks one rule: no text, not an object, no command, a command that is no string,
  // bytes that are no array, then elements that are too large, negative, fractional or text, and
  // last an object left unclosed. All of them must give the same message.
  for (const char* text : {"", "[]", "{}", R"({"cmd":1})", R"({"cmd":"x","bytes":{}})", R"({"cmd":"x","bytes":[256]})",
                           R"({"cmd":"x","bytes":[-1]})", R"({"cmd":"x","bytes":[1.5]})", R"({"cmd":"x","bytes":["1"]})",
                           "{\"cmd\":\"x\""}) {
    auto request = parse_bridge_message(text);
    ASSERT_FALSE(request.has_value()) << text;
    EXPECT_EQ(request.error(), "The IPC message is invalid") << text;
  }
}

// Every edge of the JSON rules, as a call's arguments and as its bytes: refused with the same
// message, or decoded to what nlohmann's parser gives under the same rules.
TEST(BridgeMessage, DecodesEveryEdgeAsNlohmannsParserDoes) {
  for (const std::string& text : test_support::json_edge_texts()) {
    // Shortened for the failure output alone; both parsers get the full text.
    const std::string shown = text.substr(0, 80);
    // The edge text is spliced in as it stands, so a malformed one makes the whole message
    // malformed. The reference reads the same whole message, which keeps the two verdicts
    // comparable.
    const std::string named = R"({"key":"k","cmd":"parse_saved_variables","payload":)" + text + "}";
    auto expected = test_support::reference_read_json(named);
    auto request = parse_bridge_message(named);
    ASSERT_EQ(request.has_value(), expected.has_value()) << shown;
    if (request) {
      EXPECT_EQ(request->command, "parse_saved_variables") << shown;
      const Json& payload = std::get<Json>(request->payload);
      EXPECT_EQ(collection::to_compact(payload), collection::to_compact(expected->at("payload"))) << shown;
      // Numbers of different types can print alike, as a signed and an unsigned 1 do, so equal
      // text alone would not prove equal decoding.
      EXPECT_EQ(test_support::json_kinds(payload), test_support::json_kinds(expected->at("payload"))) << shown;
    } else {
      EXPECT_EQ(request.error(), "The IPC message is invalid") << shown;
    }

    // The leading 7 is a valid byte, so the spliced value decides the outcome: 255 gives {7, 255},
    // while 256, -1 or 1.0 has the whole array refused.
    const std::string raw = R"({"cmd":"encrypt_to_site","bytes":[7,)" + text + "]}";
    auto bytes = parse_bridge_message(raw);
    auto reference = test_support::reference_read_json(raw);
    // Points into reference, which lives until the end of this round. It stays null when the
    // reference parser refuses the message, and that leads to the refusal branch below.
    const Json* last = reference ? &reference->at("bytes").back() : nullptr;
    // The type is tested before the value is read: get would throw on a string and would cut 1.5
    // down to 1, which then looks like a byte.
    if (last && last->is_number_unsigned() && last->get<std::uint64_t>() <= 255) {
      ASSERT_TRUE(bytes.has_value()) << shown;
      EXPECT_EQ(std::get<app::Bytes>(bytes->payload), (app::Bytes{7, static_cast<std::uint8_t>(last->get<std::uint64_t>())}))
          << shown;
    } else {
      ASSERT_FALSE(bytes.has_value()) << shown;
      EXPECT_EQ(bytes.error(), "The IPC message is invalid") << shown;
    }
  }
}

// The object built as b, a is written as a, b, because a Json object is sorted by key. The list
// made by json_text_value keeps path, product, version, label as written, which it could not do if
// it were parsed and written again.
TEST(Envelope, CarriesTheReplyOrTheErrorAndKeepsWrittenFieldOrder) {
  const std::pair<std::expected<Json, std::string>, Envelope> cases[] = {
      {Json("text"), {true, R"({"ok":"text"})"}},
      {Json(nullptr), {true, R"({"ok":null})"}},
      {Json({{"b", 1}, {"a", 2}}), {true, R"({"ok":{"a":2,"b":1}})"}},
      {std::unexpected(std::string("Sign in \"first\"")), {false, R"({"err":"Sign in \"first\""})"}},
      // Beside a message the page acts on, its kind.
      {std::unexpected(std::string("Collector save is unavailable")),
       {false, R"({"err":"Collector save is unavailable","kind":"save-missing"})"}},
      {std::unexpected(std::string("This device is not signed in any more. Sign in again.")),
       {false, R"({"err":"This device is not signed in any more. Sign in again.","kind":"signed-out"})"}},
      {app::json_text_value(R"([{"path":"/g","product":"wowf","version":"","label":"WoW"}])"),
       {true, R"({"ok":[{"path":"/g","product":"wowf","version":"","label":"WoW"}]})"}},
  };
  for (const auto& [result, want] : cases) {
    Envelope got = envelope_of(result);
    EXPECT_EQ(got.ok, want.ok) << want.text;
    EXPECT_EQ(got.text, want.text);
  }
}

// The result has two layers: the outer one says whether the reply passed the list check, the inner
// one is the reply itself, hence the double dereference. The name given appears in the error for
// something that is no list; an error that comes in is handed on unchanged.
TEST(JsonTextReply, OnlyAListPassesAndItsTextIsKept) {
  auto list = app::json_array_text_reply(std::string(R"([{"z":1,"a":2}])"), "game_folders");
  ASSERT_TRUE(list.has_value() && list->has_value());
  // With z still ahead of a, the text was not rebuilt from a sorted Json object.
  EXPECT_EQ(app::reply_json(**list), R"([{"z":1,"a":2}])");
  auto object = app::json_array_text_reply(std::string(R"({"z":1})"), "game_folders");
  ASSERT_FALSE(object.has_value());
  EXPECT_EQ(object.error(), "game_folders gave no list");
  auto failed = app::json_array_text_reply(std::unexpected(std::string("no folder")), "game_folders");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no folder");
  // Any other binary value is plain data, not written text.
  EXPECT_FALSE(app::json_text_of(Json::binary({1, 2}, 7)).has_value());
  // A string whose content reads like a list is still a string.
  EXPECT_FALSE(app::json_text_of(Json("[]")).has_value());
}

// Counts the runs of count_and_echo. Tests set it to 0 before a call and read it once the call's
// core is gone; it is atomic because commands run on other threads than the test's.
std::atomic<int> g_runs{0};

// Argument 0 is the row's "value". A call without it is refused before this function is entered,
// so the count then stays at 0.
app::CommandResult count_and_echo(const app::CommandInput& input) {
  ++g_runs;
  return app::reply_value(input.args.text(0));
}

// A synchronous command that holds its thread until the test lets it go (or, should the test's
// thread be the one held, until a time limit passes).
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  // Set by the command once it has its thread; open is set by the test to let it go. Both are
  // guarded by mutex, and a change to either is announced through changed.
  bool entered = false;
  bool open = false;
};
// held dereferences this without a check, so a test sets it before it sends that command and
// clears it only after the core has ended.
Gate* g_gate = nullptr;
// The threads the synchronous commands ran on.
std::mutex g_threads_mutex;
// Guarded by g_threads_mutex while commands may run. The test clears it before its core starts and
// reads it without the lock after the core has ended.
std::vector<std::thread::id> g_threads;

app::CommandResult held(const app::CommandInput& input) {
  {
    // This lock has a scope of its own so that it is released before the long wait below.
    std::lock_guard lock(g_threads_mutex);
    g_threads.push_back(std::this_thread::get_id());
  }
  std::unique_lock lock(g_gate->mutex);
  g_gate->entered = true;
  g_gate->changed.notify_all();
  // The wait gives up the gate's mutex, which lets the test see entered and set open. The
  // predicate covers a gate opened before the wait began as well as spurious wake-ups. When the
  // limit passes, the command still replies.
  g_gate->changed.wait_for(lock, 10s, [] { return g_gate->open; });
  return app::reply_value(input.args.text(0));
}

// Leaves its thread's id as held does but does not block, so calls queued behind a held one can be
// counted and traced to their thread.
app::CommandResult echo_on_record(const app::CommandInput& input) {
  {
    std::lock_guard lock(g_threads_mutex);
    g_threads.push_back(std::this_thread::get_id());
  }
  return app::reply_value(input.args.text(0));
}

// echo and echo_later share a function and differ only in how they run, so g_runs counts both ways
// alike. held and recorded are synchronous, which the order test relies on.
const app::CommandRow kTable[] = {
    {"echo", {{"value", app::ArgType::String}}, app::Runs::SyncInline, count_and_echo},
    {"echo_later", {{"value", app::ArgType::String}}, app::Runs::Async, count_and_echo},
    {"held", {{"value", app::ArgType::String}}, app::Runs::SyncInline, held},
    {"recorded", {{"value", app::ArgType::String}}, app::Runs::SyncInline, echo_on_record},
};

TEST(BridgeKey, EachIsFreshAndTheWindowsScriptCarriesIt) {
  const std::string first = new_bridge_key();
  const std::string second = new_bridge_key();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);

  auto core = core_global_script();
  const std::string script(core.begin(), core.end());
  // Equal first and last positions rule out a second mark. They would also be equal with no mark
  // at all; the search for the quoted key below catches that.
  ASSERT_EQ(script.find(kBridgeKeyMark), script.rfind(kBridgeKeyMark)) << "one mark";
  const std::string keyed = script_with_bridge_key(script, first);
  EXPECT_EQ(keyed.find(kBridgeKeyMark), std::string::npos);
  EXPECT_NE(keyed.find("'" + first + "'"), std::string::npos);
  // Only the mark gives way to the 64 digits. The quotes around the key have to be in the script
  // already: adding them with the key would make the result two characters longer.
  EXPECT_EQ(keyed.size(), script.size() - kBridgeKeyMark.size() + first.size());
}

constexpr std::string_view kKey = "k3y";

class Core : public ::testing::Test {
 protected:
  // The envelope of one call through a core of its own whose page load has `key`, or none when the
  // call got no reply; a second reply would fail the test.
  std::optional<Envelope> call(Caller caller, std::string_view message, std::string_view key = kKey) {
    // The callback holds shared pointers by value, so the list and its lock stay valid for as long
    // as any copy of the callback exists.
    auto replies = std::make_shared<std::vector<Envelope>>();
    auto mutex = std::make_shared<std::mutex>();
    {
      // Declared before the core and therefore destroyed after it: the core ends first, then the
      // run time it was given.
      test::TestContext commands(1, 1);
      ShellCore core(*context_, commands, kTable);
      core.call(caller, std::string(message), key, [replies, mutex](Envelope envelope) {
        std::lock_guard lock(*mutex);
        replies->push_back(std::move(envelope));
      });
    }  // the run time's end waits for its tasks
    // No lock is needed from here on, since the tasks that could add a reply have finished.
    EXPECT_LE(replies->size(), 1u) << message;
    if (replies->empty()) return std::nullopt;
    return replies->front();
  }

  // Kept in the fixture so that it outlives the cores the tests build from it.
  std::unique_ptr<AppConfig> context_ = generated_config(embedded_assets());
};

// The cases also pin which check speaks first. A refused page gets its refusal even for "not
// json"; a missing key silences a bad byte array; only with the right key do a bad message, an
// unknown command or a missing argument get their own error.
TEST_F(Core, OnlyTheMainWindowShowingOurPagesReachesTheCommands) {
  struct Case {
    Caller caller;
    std::string message;
    // No value means that no reply may arrive at all, which differs from a reply carrying an
    // error.
    std::optional<Envelope> want;
    int runs;
  };
  // The wrong keys are near misses of k3y: one letter changed, one too few, one too many, the
  // right text inside an array, and null. In the second case the key comes last, so its place in
  // the message must not matter.
  const Case cases[] = {
      {{"main", "app://localhost/index.html"}, R"({"key":"k3y","cmd":"echo","payload":{"value":"hi"}})",
       Envelope{true, R"({"ok":"hi"})"}, 1},
      {{"main", "app://localhost/"}, R"({"cmd":"echo_later","payload":{"value":"v"},"key":"k3y"})",
       Envelope{true, R"({"ok":"v"})"}, 1},
      {{"main", "app://localhost/"}, R"({"key":"k3y","cmd":"nope"})",
       Envelope{false, R"({"err":"Command nope not found"})"}, 0},
      {{"main", "app://localhost/"}, R"({"key":"k3y","cmd":"echo","payload":{}})",
       Envelope{false, R"({"err":"invalid args `value` for command `echo`: command echo missing required key value"})"},
       0},
      {{"main", "app://localhost/"}, R"({"key":"k3y","cmd":"echo","bytes":[256]})",
       Envelope{false, R"({"err":"The IPC message is invalid"})"}, 0},
      {{"other", "app://localhost/index.html"}, R"({"key":"k3y","cmd":"echo","payload":{"value":"hi"}})",
       Envelope{false, R"({"err":"This page may not call the program's commands"})"}, 0},
      {{"main", "https://quorvel.net/"}, R"({"key":"k3y","cmd":"echo","payload":{"value":"hi"}})",
       Envelope{false, R"({"err":"This page may not call the program's commands"})"}, 0},
      // A refused page is told nothing about its message.
      {{"main", ""}, "not json", Envelope{false, R"({"err":"This page may not call the program's commands"})"}, 0},
      // Our page, but not the top frame's own script: without the page load's key there is no reply
      // and no command runs, whatever else the message says.
      {{"main", "app://localhost/"}, R"({"cmd":"echo","payload":{"value":"hi"}})", std::nullopt, 0},
      {{"main", "app://localhost/"}, R"({"key":"k3z","cmd":"echo_later","payload":{"value":"hi"}})", std::nullopt, 0},
      {{"main", "app://localhost/"}, R"({"key":"k3","cmd":"echo","payload":{"value":"hi"}})", std::nullopt, 0},
      {{"main", "app://localhost/"}, R"({"key":"k3yy","cmd":"echo","payload":{"value":"hi"}})", std::nullopt, 0},
      {{"main", "app://localhost/"}, R"({"key":["k3y"],"cmd":"echo","payload":{"value":"hi"}})", std::nullopt, 0},
      {{"main", "app://localhost/"}, R"({"key":null,"cmd":"nope"})", std::nullopt, 0},
      {{"main", "app://localhost/"}, R"({"cmd":"echo","bytes":[256]})", std::nullopt, 0},
      {{"main", "app://localhost/"}, "not json", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    g_runs = 0;
    std::optional<Envelope> got = call(c.caller, c.message);
    // Both sides must agree on whether there is a reply before either is dereferenced below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.caller.page_uri << " " << c.message;
    if (got) {
      EXPECT_EQ(got->ok, c.want->ok) << c.message;
      EXPECT_EQ(got->text, c.want->text) << c.caller.page_uri << " " << c.message;
    }
    // By now the call's run time has ended, so a run of the asynchronous command is counted too.
    EXPECT_EQ(g_runs.load(), c.runs) << c.caller.page_uri << " " << c.message;
  }
}

// An empty key on the host's side must not count as a match for an empty key in the message, nor
// for a message that has none.
TEST_F(Core, APageLoadWithoutAKeyTakesNoMessage) {
  g_runs = 0;
  EXPECT_FALSE(call({"main", "app://localhost/"}, R"({"key":"","cmd":"echo","payload":{"value":"hi"}})", "").has_value());
  EXPECT_FALSE(call({"main", "app://localhost/"}, R"({"cmd":"echo","payload":{"value":"hi"}})", "").has_value());
  EXPECT_EQ(g_runs.load(), 0);
}

// One held call blocks the command thread while 41 more are queued behind it. Opening the gate
// must then bring 42 replies in call order, whether a call runs a command or is refused along the
// way.
TEST_F(Core, SynchronousCommandsAnswerInCallOrderOnOneThreadThatIsNotTheCallers) {
  Gate gate;
  g_gate = &gate;
  g_threads.clear();
  std::mutex mutex;
  std::vector<std::string> replies;
  std::set<std::thread::id> reply_threads;
  // Runs on the core's threads, hence the lock. What it captures by reference is declared outside
  // the block that holds the core, so it is still there for the last reply.
  const auto sink = [&](Envelope envelope) {
    std::lock_guard lock(mutex);
    replies.push_back(envelope.text);
    reply_threads.insert(std::this_thread::get_id());
  };
  const Caller ours{"main", "app://localhost/"};
  // The value is inserted without escaping, which is enough for the plain words and numbers used
  // here.
  const auto message = [](std::string_view command, const std::string& value) {
    return R"({"key":"k3y","cmd":")" + std::string(command) + R"(","payload":{"value":")" + value + R"("}})";
  };
  std::vector<std::string> want;
  {
    test::TestContext commands(2, 2);
    ShellCore core(*context_, commands, kTable);
    // The first command holds the command thread: the calls behind it are taken at once and wait
    // their turn, whatever they are.
    core.call(ours, message("held", "first"), kKey, sink);
    want.push_back(R"({"ok":"first"})");
    {
      std::unique_lock lock(gate.mutex);
      // Once entered is seen, the thread is known to sit inside held, so the calls below really do
      // queue up behind a running command.
      ASSERT_TRUE(gate.changed.wait_for(lock, 10s, [&] { return gate.entered; }));
    }
    // A caller the capability check refuses is answered in its place too, not at once.
    core.call({"main", "https://quorvel.net/"}, message("recorded", "refused"), kKey, sink);
    want.push_back(R"({"err":"This page may not call the program's commands"})");
    for (int i = 0; i < 40; ++i) {
      const std::string n = std::to_string(i);
      // Ten calls of each kind: one that runs, an unknown command, arguments of the wrong form,
      // and a message that does not parse. Only the first kind reaches a command.
      switch (i % 4) {
        case 0:
          core.call(ours, message("recorded", n), kKey, sink);
          want.push_back(R"({"ok":")" + n + R"("})");
          break;
        case 1:
          core.call(ours, R"({"key":"k3y","cmd":"nope)" + n + R"("})", kKey, sink);
          want.push_back(R"({"err":"Command nope)" + n + R"( not found"})");
          break;
        case 2:
          // The number is a valid byte (2, 6, up to 38), so the message parses and the refusal
          // comes from the argument check instead.
          core.call(ours, R"({"key":"k3y","cmd":"recorded","bytes":[)" + n + "]}", kKey, sink);
          want.push_back(
              R"({"err":"invalid args `value` for command `recorded`: command recorded expected a value for key )"
              R"(value but the IPC call used a bytes payload"})");
          break;
        default:
          // The digits run together: 3 becomes 3256, far above 255, so this message already fails
          // at parsing.
          core.call(ours, R"({"key":"k3y","cmd":"recorded","bytes":[)" + n + "256]}", kKey, sink);
          want.push_back(R"({"err":"The IPC message is invalid"})");
      }
    }
    {
      // The lock is dropped before the gate opens, because sink needs it for each reply.
      std::lock_guard lock(mutex);
      EXPECT_TRUE(replies.empty()) << "a call answered before the one ahead of it";
    }
    {
      // Changed under the gate's mutex, so held cannot test the old value and then miss the
      // notification.
      std::lock_guard lock(gate.mutex);
      gate.open = true;
    }
    gate.changed.notify_all();
  }  // the core hands on every call taken before it goes
  EXPECT_EQ(replies, want);
  EXPECT_EQ(reply_threads.count(std::this_thread::get_id()), 0u);
  std::set<std::thread::id> threads(g_threads.begin(), g_threads.end());
  // The held call plus the ten that run in the loop (0, 4, up to 36). The recorded call from the
  // refused page and those with a bytes payload must not have left an id.
  EXPECT_EQ(g_threads.size(), 11u);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  // The gate is a local of this test, so the pointer must not outlast it.
  g_gate = nullptr;
}

TEST_F(Core, AJobForTheWindowRunsOnTheWindowsThreadAndIsWaitedFor) {
  test::TestContext commands(1, 1);
  std::vector<std::thread> window_threads;
  // The fourth argument is how the core passes a job to the window's thread. Here a new thread
  // stands in for that one.
  ShellCore core(*context_, commands, kTable, [&](std::function<void()> job) {
    window_threads.emplace_back(std::move(job));
  });
  std::optional<std::thread::id> ran_on;
  core.on_window_thread([&] { ran_on = std::this_thread::get_id(); });
  // Nothing has been joined yet, so the value is sure to be set only if on_window_thread itself
  // waited for the job.
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_NE(*ran_on, std::this_thread::get_id());
  // A std::thread that is still joinable ends the program when destroyed.
  for (auto& thread : window_threads) thread.join();

  // Without a window the job runs at once, on the caller's thread.
  ShellCore windowless(*context_, commands, kTable);
  ran_on.reset();
  windowless.on_window_thread([&] { ran_on = std::this_thread::get_id(); });
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_EQ(*ran_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvel::shell
