#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "support/hang_limit.hpp"
#include "support/test_context.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;

// The context the dispatcher was last handed, for the echo to compare with.
const net::CommandContext* g_dispatched_with = nullptr;

// Replies with what the command received: the decoded arguments in order, and whether it got the
// context the call was dispatched with.
CommandResult echo(const CommandInput& input) {
  // Walks the decoded arguments in the order the command declares them, not the order of the
  // payload's keys, so expected results can be written as plain arrays.
  Json values = Json::array();
  for (const ArgValue& value : input.args.values()) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      values.push_back(*text);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      values.push_back(*number);
    } else {
      // Neither text nor integer means an optional argument without a value. A missing key and an
      // explicit null both end here: `preview` with only `text` gives ["t",null].
      values.push_back(nullptr);
    }
  }
  // Compares addresses, so an equal but copied context would show as false. g_dispatched_with must
  // therefore be set before the dispatch.
  return reply_value(Json{{"args", values}, {"context", &input.context == g_dispatched_with}});
}

// Copies the rows, so the shared program table stays untouched, and replaces only the handler.
// Names, argument definitions and run modes are still the program's own.
std::vector<CommandRow> echo_table() {
  std::vector<CommandRow> table(command_table().begin(), command_table().end());
  for (auto& row : table) row.handler = echo;
  return table;
}

// What one dispatch produced. `taken` is dispatch_command's return value and is separate from the
// reply: an unknown command is not taken but still gets one error reply. A default `reply` counts
// as a success, so it means something only once call() has filled it in.
struct Outcome {
  bool taken = false;
  std::expected<Json, std::string> reply;
  int replies = 0;
};

// Dispatches one call, waits for its first reply (synchronous or asynchronous) and then for every
// task of the run time to end, so that a second reply would have been counted.
Outcome call(std::span<const CommandRow> table, const std::string& name, Payload payload) {
  // The callback owns its share of the counter and the promise, so both stay alive for as long as
  // any copy of the callback does, whichever thread it runs on.
  auto count = std::make_shared<std::atomic<int>>(0);
  auto promise = std::make_shared<std::promise<std::expected<Json, std::string>>>();
  auto future = promise->get_future();
  Call c{name, std::move(payload),
         [count, promise](std::expected<Json, std::string> result) {
           // Only the first reply may reach the promise, since a second set_value would throw.
           // Later ones are just counted: two replies leave count at 2 and the first result in
           // place.
           if (count->fetch_add(1) == 0) promise->set_value(std::move(result));
         }};
  Outcome outcome;
  {
    // Lives in an inner block so that it is destroyed before the count is read. The table is only
    // a span over the caller's rows, and those outlast the tasks because the run time ends before
    // call() returns.
    test::TestContext context(4, 4);
    g_dispatched_with = &context;
    outcome.taken = dispatch_command(std::move(c), context, table);
    EXPECT_EQ(future.wait_for(test::kHangLimit), std::future_status::ready) << name;
    outcome.reply = future.get();
  }  // the run time is gone: every task it ran has ended
  // Read only after the block above has closed. Read earlier, it could miss a second reply still
  // on its way from a worker.
  outcome.replies = count->load();
  return outcome;
}

// Names and arguments are checked end to end, as the page sends them, through the headless host
// (tests/unit/shell/test_page_host.cpp). What the page cannot see is checked here by running the
// program's table with its work swapped for a probe: which commands answer at once on the calling
// thread.
// A command handed to a worker waits at the gate until the test has looked whether the reply came at
// once, so a fast worker cannot pass for a synchronous answer.
std::thread::id g_ran_on;
// Set by the test before its first dispatch; the probe compares against it to decide whether it
// may wait.
std::thread::id g_test_thread;
// Replaced with a fresh future for each row before that row is dispatched, because a promise can
// be fulfilled only once.
std::shared_future<void> g_worker_gate;
CommandResult probe(const CommandInput&) {
  g_ran_on = std::this_thread::get_id();
  // The calling thread must not wait here: it is the one that opens the gate, and only after
  // dispatch_command has returned, so it would block forever.
  if (g_ran_on != g_test_thread) g_worker_gate.wait();
  return reply_value(nullptr);
}

TEST(CommandTable, SynchronousCommandsAnswerOnTheCallingThread) {
  // The 14 commands expected to answer on the calling thread. The other rows of the table must run
  // on a worker, so moving a command from one mode to the other means changing this list too.
  const std::set<std::string> synchronous{
      "parse_saved_variables", "read_saved_variables", "save_status", "list_accounts", "combat_logs_status",
      "game_cache_status", "open_page", "sign_out", "encrypt_to_site", "update_install",
      "save_report", "game_folder", "game_folders", "set_game_root"};
  std::vector<CommandRow> table(command_table().begin(), command_table().end());
  for (CommandRow& row : table) row.handler = probe;

  std::set<std::string> seen;
  g_test_thread = std::this_thread::get_id();
  test::TestContext context(1, 1);
  for (const CommandRow& row : table) {
    const std::string name(row.name);
    Json payload = Json::object();
    for (const ArgDef& arg : row.args) {
      // Gives each declared argument, optional ones included, a value of its type, so that
      // decoding succeeds and the probe is reached. For `parse_saved_variables` this builds
      // {"text":"t","sinceSeq":1}.
      payload[std::string(arg.name)] = arg.type == ArgType::Integer || arg.type == ArgType::OptionalInteger ? Json(1) : Json("t");
    }
    // A default thread id stands for no thread, so the id left by the previous row cannot be taken
    // for this one's.
    g_ran_on = {};
    std::promise<void> gate;
    g_worker_gate = gate.get_future().share();
    auto replied = std::make_shared<std::promise<void>>();
    Call c{name, payload, [replied](std::expected<Json, std::string> result) {
             EXPECT_TRUE(result.has_value()) << result.error();
             replied->set_value();
           }};
    auto future = replied->get_future();
    ASSERT_TRUE(dispatch_command(std::move(c), context, table)) << name;
    // Polls without waiting. A worker's probe is still held at the gate, so only a reply given
    // inside dispatch_command can be ready now.
    const bool answered_at_once = future.wait_for(0s) == std::future_status::ready;
    // Must come after the poll and before the long wait: opened earlier, a quick worker could look
    // synchronous; opened later, a worker command would never reply.
    gate.set_value();
    ASSERT_EQ(future.wait_for(test::kHangLimit), std::future_status::ready) << name;
    EXPECT_EQ(answered_at_once, synchronous.contains(name)) << name;
    // Reading g_ran_on is in order here because the probe wrote it before the reply that made the
    // future ready.
    EXPECT_EQ(g_ran_on == std::this_thread::get_id(), synchronous.contains(name)) << name;
    EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
    // The copy keeps the program table's order, so the row's offset in the copy is its index in
    // the original. For the third row the difference is 2, and find_command must return the
    // address of command_table()[2], not merely an equal row.
    EXPECT_EQ(find_command(command_table(), name), &command_table()[static_cast<std::size_t>(&row - table.data())]);
  }
  // Every command named above is in the table.
  for (const auto& name : synchronous) EXPECT_TRUE(seen.contains(name)) << name;
  // Counts distinct names, since `seen` is a set. Adding or removing a command means changing this
  // number.
  EXPECT_EQ(seen.size(), 28u);
}

// One payload and what must come of it. The payload stays text until the test runs, so the cases
// can tell 1e3 from 1000 and spell out numbers just beyond 64 bits.
struct DecodeCase {
  std::string command;
  std::string payload;  // JSON text
  std::string outcome;  // "ok:<args JSON>" or the exact error, or "prefix:<start of the error>"
};

// Holds no state; it only ties the cases below to the test body.
class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, FollowsTheArgumentRules) {
  const DecodeCase& c = GetParam();
  auto table = echo_table();
  // Uses the echo table, so a successful reply shows exactly which argument values the decoder
  // handed over.
  Outcome outcome = call(table, c.command, Json::parse(c.payload));
  EXPECT_TRUE(outcome.taken);
  EXPECT_EQ(outcome.replies, 1);
  // rfind with position 0 can match only at the very start, which makes it a starts-with test.
  // substr(3) then drops "ok:", so "ok:[0]" is compared as the array [0].
  if (c.outcome.rfind("ok:", 0) == 0) {
    ASSERT_TRUE(outcome.reply.has_value()) << outcome.reply.error();
    EXPECT_EQ((*outcome.reply)["args"], Json::parse(c.outcome.substr(3)));
  } else if (c.outcome.rfind("prefix:", 0) == 0) {
    ASSERT_FALSE(outcome.reply.has_value());
    // substr(7) drops "prefix:". Only the start is compared, so the wording after "invalid type: "
    // is left open, while the argument, the command and the kind of error are fixed.
    EXPECT_EQ(outcome.reply.error().rfind(c.outcome.substr(7), 0), 0u) << outcome.reply.error();
  } else {
    ASSERT_FALSE(outcome.reply.has_value());
    EXPECT_EQ(outcome.reply.error(), c.outcome);
  }
}

// The cases pin these rules: unknown keys are ignored; a payload that is not an object counts as
// lacking its keys; a missing key and null are the same for optional arguments but not for
// required ones; arguments are checked in declared order, so a missing `text` is reported before a
// bad `sinceSeq`. Integers must be written as integers, so 1e3 is refused. Both 64-bit limits
// pass, one above the maximum is an "invalid value" and one below the minimum an "invalid type".
INSTANTIATE_TEST_SUITE_P(
    Cases, Decoding,
    ::testing::Values(
        DecodeCase{"combat_logs_status", "{}",
                   "invalid args `since` for command `combat_logs_status`: command combat_logs_status missing required "
                   "key since"},
        DecodeCase{"combat_logs_status", "[1]",
                   "invalid args `since` for command `combat_logs_status`: command combat_logs_status missing required "
                   "key since"},
        DecodeCase{"combat_logs_status", R"({"since":null})",
                   "prefix:invalid args `since` for command `combat_logs_status`: invalid type: "},
        DecodeCase{"combat_logs_status", R"({"since":1.5})",
                   "prefix:invalid args `since` for command `combat_logs_status`: invalid type: "},
        DecodeCase{"combat_logs_status", R"({"since":1e3})",
                   "prefix:invalid args `since` for command `combat_logs_status`: invalid type: "},
        DecodeCase{"combat_logs_status", R"({"since":"7"})",
                   "prefix:invalid args `since` for command `combat_logs_status`: invalid type: "},
        DecodeCase{"combat_logs_status", R"({"since":true})",
                   "prefix:invalid args `since` for command `combat_logs_status`: invalid type: "},
        DecodeCase{"combat_logs_status", R"({"since":9223372036854775808})",
                   "prefix:invalid args `since` for command `combat_logs_status`: invalid value: "},
        DecodeCase{"combat_logs_status", R"({"since":-9223372036854775809})",
                   "prefix:invalid args `since` for command `combat_logs_status`: invalid type: "},
        DecodeCase{"combat_logs_status", R"({"since":9223372036854775807})", "ok:[9223372036854775807]"},
        DecodeCase{"combat_logs_status", R"({"since":-9223372036854775808})", "ok:[-9223372036854775808]"},
        DecodeCase{"combat_logs_status", R"({"since":0,"extra":"x"})", "ok:[0]"},
        DecodeCase{"parse_saved_variables", R"({"text":"t"})", "ok:[\"t\",null]"},
        DecodeCase{"parse_saved_variables", R"({"text":"t","sinceSeq":null})", "ok:[\"t\",null]"},
        DecodeCase{"parse_saved_variables", R"({"text":"t","sinceSeq":-1})", "ok:[\"t\",-1]"},
        DecodeCase{"parse_saved_variables", R"({"text":"t","sinceSeq":1.5})",
                   "prefix:invalid args `sinceSeq` for command `parse_saved_variables`: invalid type: "},
        DecodeCase{"preview", R"({"text":"t","sinceSeq":"7"})",
                   "prefix:invalid args `sinceSeq` for command `preview`: invalid type: "},
        DecodeCase{"preview", R"({"text":"t"})", "ok:[\"t\",null]"},
        DecodeCase{"preview", R"({"text":"t","sinceSeq":null})", "ok:[\"t\",null]"},
        DecodeCase{"preview", R"({"text":"t","sinceSeq":-1})", "ok:[\"t\",-1]"},
        DecodeCase{"preview", R"({"text":"t","sinceSeq":1.5})",
                   "prefix:invalid args `sinceSeq` for command `preview`: invalid type: "},
        DecodeCase{"preview", R"({"sinceSeq":3})",
                   "invalid args `text` for command `preview`: command preview missing required key text"},
        DecodeCase{"parse_saved_variables", R"({"sinceSeq":"7"})",
                   "invalid args `text` for command `parse_saved_variables`: command parse_saved_variables missing "
                   "required key text"},
        DecodeCase{"read_saved_variables", R"({"account":5})",
                   "prefix:invalid args `account` for command `read_saved_variables`: invalid type: "},
        DecodeCase{"read_saved_variables", R"({"account":null})",
                   "prefix:invalid args `account` for command `read_saved_variables`: invalid type: "},
        DecodeCase{"encrypt_to_site", "{}",
                   "invalid args `plaintext` for command `encrypt_to_site`: command encrypt_to_site missing required "
                   "key plaintext"},
        DecodeCase{"encrypt_to_site", R"({"plaintext":"p"})",
                   "invalid args `recipient` for command `encrypt_to_site`: command encrypt_to_site missing required "
                   "key recipient"},
        DecodeCase{"send_feedback", R"({"message":"m","upload":null})", "ok:[\"m\",null,null]"},
        DecodeCase{"send_feedback", R"({"message":"m","upload":"u","gameBuild":"1.2"})", "ok:[\"m\",\"u\",\"1.2\"]"},
        DecodeCase{"send_feedback", R"({"message":"m","gameBuild":[]})",
                   "prefix:invalid args `gameBuild` for command `send_feedback`: invalid type: "},
        DecodeCase{"list_accounts", R"({"app":1,"anything":[1,2]})", "ok:[]"},
        DecodeCase{"whoami", R"({"app":{"x":1}})", "ok:[]"},
        DecodeCase{"game_folder", "null", "ok:[]"},
        DecodeCase{"sign_in_poll", R"({"deviceSecret":7})",
                   "prefix:invalid args `deviceSecret` for command `sign_in_poll`: invalid type: "},
        DecodeCase{"contribution", R"({"upload":null})", "ok:[null]"},
        DecodeCase{"contribution", "{}", "ok:[null]"},
        DecodeCase{"contribution", R"({"upload":5})",
                   "prefix:invalid args `upload` for command `contribution`: invalid type: "}));

TEST(Dispatcher, RefusesABytesPayloadForEveryCommandWithArgumentsButNotOthers) {
  auto table = echo_table();
  for (const CommandRow& row : table) {
    // The content of the bytes does not matter; the refusal rests on the payload being bytes at
    // all.
    Outcome outcome = call(table, std::string(row.name), Bytes{1, 2, 3});
    EXPECT_TRUE(outcome.taken);
    EXPECT_EQ(outcome.replies, 1);
    // With nothing to decode, the kind of payload is irrelevant and the handler runs as usual.
    if (row.args.size() == 0) {
      EXPECT_TRUE(outcome.reply.has_value()) << row.name;
    } else {
      // Decoding stops at the first declared argument, so only that one is named, however many the
      // command takes. For `combat_logs_status` it is `since`.
      std::string first(row.args.items[0].name);
      std::string name(row.name);
      ASSERT_FALSE(outcome.reply.has_value()) << name;
      EXPECT_EQ(outcome.reply.error(), "invalid args `" + first + "` for command `" + name + "`: command " + name +
                                           " expected a value for key " + first +
                                           " but the IPC call used a bytes payload");
    }
  }
}

TEST(Dispatcher, MatchesNamesExactly) {
  auto table = echo_table();
  // Near misses of a real name, differing in case or spaces, plus the empty name. A lookup that
  // trimmed or folded case would accept some of them.
  for (std::string name : {"Whoami", "whoami ", "", " whoami", "who ami", "WHOAMI"}) {
    Outcome outcome = call(table, name, Json::object());
    // An unknown name is reported twice over: by the false return value, and by a single error
    // reply, so the caller's callback is not left waiting.
    EXPECT_FALSE(outcome.taken) << name;
    EXPECT_EQ(outcome.replies, 1);
    ASSERT_FALSE(outcome.reply.has_value());
    EXPECT_EQ(outcome.reply.error(), "Command " + name + " not found");
  }
}

TEST(Dispatcher, EveryCommandGetsTheContextOfItsCall) {
  auto table = echo_table();
  for (const CommandRow& row : table) {
    // One payload for all commands: each picks out its own arguments and ignores the rest. A
    // command with a new required argument needs its key added here, with a value of the right
    // type, or its call is refused before echo runs.
    Json payload = {{"text", "t"},    {"account", "a"},   {"since", 1},         {"page", "p"},
                    {"plaintext", "p"}, {"recipient", "r"}, {"report", "r"},     {"path", "/"},
                    {"deviceSecret", "d"}, {"message", "m"}, {"name", "n"}};
    Outcome outcome = call(table, std::string(row.name), payload);
    ASSERT_TRUE(outcome.reply.has_value()) << row.name << ": " << outcome.reply.error();
    EXPECT_TRUE((*outcome.reply)["context"].get<bool>()) << row.name;
  }
}

// A promise's future, not std::latch: the latch of the Windows toolchain's library can miss its wake-up.
std::shared_future<void> g_gate;
CommandResult gated(const CommandInput&) {
  // Blocks the worker until the test opens the gate, so g_gate must be assigned before a command
  // with this handler is dispatched.
  g_gate.wait();
  return reply_value("done");
}

TEST(Dispatcher, SynchronousCommandsReplyBeforeReturningAsynchronousOnesAfter) {
  auto table = echo_table();
  test::TestContext context(4, 4);
  // Set by hand because this test does not go through call(); echo's "context":true below depends
  // on it.
  g_dispatched_with = &context;
  // Synchronous: the reply is in before dispatch_command returns, on the calling thread.
  std::optional<std::thread::id> replied_on;
  dispatch_command(Call{"list_accounts", Json::object(),
                        [&](std::expected<Json, std::string>) { replied_on = std::this_thread::get_id(); }},
                   context, table);
  // Checked without any waiting, so a reply that arrived even slightly after dispatch_command
  // returned could fail here.
  ASSERT_TRUE(replied_on.has_value());
  EXPECT_EQ(*replied_on, std::this_thread::get_id());

  // Asynchronous: dispatch returns while the command still waits; both back-to-back calls run and
  // each settles with its own reply, in the order they finish.
  std::promise<void> gate;
  g_gate = gate.get_future().share();
  for (auto& row : table) {
    // Only `whoami` is held back. `addon_status` keeps echo, so it can finish while the earlier
    // call is still waiting.
    if (row.name == "whoami") row.handler = gated;
  }
  std::promise<std::string> first_reply, second_reply;
  std::atomic<int> replies{0};
  EXPECT_TRUE(dispatch_command(Call{"whoami", Json::object(),
                                    [&](std::expected<Json, std::string> r) {
                                      // Counted before the promise is fulfilled, so whoever sees
                                      // the future ready also sees this reply in the count.
                                      ++replies;
                                      first_reply.set_value(r->get<std::string>());
                                    }},
                               context, table));
  EXPECT_TRUE(dispatch_command(Call{"addon_status", Json::object(),
                                    [&](std::expected<Json, std::string> r) {
                                      ++replies;
                                      second_reply.set_value(r->dump());
                                    }},
                               context, table));
  auto second = second_reply.get_future();
  // `whoami` is still blocking its worker, so `addon_status` can only finish if another worker
  // takes it up.
  ASSERT_EQ(second.wait_for(test::kHangLimit), std::future_status::ready);
  EXPECT_EQ(second.get(), R"({"args":[],"context":true})");
  // Exactly one reply shows that the first call is still pending. It must be checked before the
  // gate opens, or the count could already be 2.
  EXPECT_EQ(replies.load(), 1);
  gate.set_value();
  auto first = first_reply.get_future();
  ASSERT_EQ(first.wait_for(test::kHangLimit), std::future_status::ready);
  EXPECT_EQ(first.get(), "done");
  EXPECT_EQ(replies.load(), 2);
}

TEST(Dispatcher, AsynchronousRefusalComesFromTheTaskWithTheSameText) {
  // The same row run both ways: the task refuses with the text the calling thread would give.
  auto async_table = echo_table();
  auto sync_table = echo_table();
  // Changes only the run mode, so any difference between the two replies comes from where the
  // arguments were decoded.
  for (auto& row : sync_table) {
    if (row.name == "sign_in_poll") row.runs = Runs::SyncInline;
  }
  // A missing key, a wrong type and a null: three ways for a required text argument to be refused.
  for (const Json& payload : {Json::object(), Json{{"deviceSecret", 7}}, Json{{"deviceSecret", nullptr}}}) {
    test::TestContext context(1, 1);
    std::optional<std::thread::id> async_thread;
    std::promise<std::expected<Json, std::string>> async_reply;
    dispatch_command(Call{"sign_in_poll", payload,
                          [&](std::expected<Json, std::string> r) {
                            // Stored before the promise is fulfilled, so the test may read it
                            // without a lock once the future is ready.
                            async_thread = std::this_thread::get_id();
                            async_reply.set_value(std::move(r));
                          }},
                     context, async_table);
    auto async_future = async_reply.get_future();
    ASSERT_EQ(async_future.wait_for(test::kHangLimit), std::future_status::ready);
    auto async = async_future.get();
    // call() creates its own context, so the synchronous run shares nothing with the worker above.
    Outcome sync = call(sync_table, "sign_in_poll", payload);
    ASSERT_FALSE(async.has_value()) << payload;
    ASSERT_FALSE(sync.reply.has_value()) << payload;
    EXPECT_EQ(async.error(), sync.reply.error());
    // Equality alone would also hold for two equally wrong texts, so the common start is checked
    // as well.
    EXPECT_EQ(async.error().rfind("invalid args `deviceSecret` for command `sign_in_poll`: ", 0), 0u) << async.error();
    EXPECT_NE(async_thread, std::this_thread::get_id());
  }
}

// Stands for a command that finishes without anything to tell the caller: no_reply() is neither a
// value nor an error.
CommandResult ends_process(const CommandInput&) { return no_reply(); }

TEST(Dispatcher, ACommandWithoutReplyLeavesTheCallUnanswered) {
  std::vector<CommandRow> table(command_table().begin(), command_table().end());
  for (auto& row : table) {
    // `update_install` is synchronous, so a reply would arrive before dispatch_command returns.
    // That is why a plain int is enough and the zero can be checked without waiting.
    if (row.name == "update_install") row.handler = ends_process;
  }
  test::TestContext context(1, 1);
  int replies = 0;
  // The true result says that the command was found and run, not that it answered.
  EXPECT_TRUE(dispatch_command(Call{"update_install", Json::object(),
                                    [&](std::expected<Json, std::string>) { ++replies; }},
                               context, table));
  EXPECT_EQ(replies, 0);
}

CommandResult throws_standard(const CommandInput&) { throw std::runtime_error("out of range"); }
// An int is not a std::exception, so a dispatcher that caught only standard exceptions would let
// this one through.
CommandResult throws_anything(const CommandInput&) { throw 7; }

TEST(Dispatcher, ACommandThatThrowsAnswersWithItsErrorAndThePoolGoesOn) {
  struct Case {
    std::string name;
    Handler handler;
  };
  // Synchronous and asynchronous commands, each with both kinds of exception.
  const std::vector<Case> cases = {{"list_accounts", throws_standard}, {"save_report", throws_anything},
                                   {"whoami", throws_standard},        {"addon_status", throws_anything}};
  auto table = echo_table();
  for (auto& row : table) {
    for (const Case& c : cases) {
      if (row.name == c.name) row.handler = c.handler;
    }
  }
  for (const Case& c : cases) {
    // The one payload serves all four commands, since those that declare no `report` ignore the
    // key.
    Outcome outcome = call(table, c.name, Json{{"report", "r"}});
    EXPECT_TRUE(outcome.taken) << c.name;
    EXPECT_EQ(outcome.replies, 1) << c.name;
    ASSERT_FALSE(outcome.reply.has_value()) << c.name;
    // The text is the same for both kinds of exception and holds only the command's name: neither
    // "out of range" nor 7 reaches the caller.
    EXPECT_EQ(outcome.reply.error(), "Command " + c.name + " failed unexpectedly");
  }

  // The one worker that ran the throwing task still serves the next one.
  test::TestContext context(1, 1);
  // call() left this pointing at a context that no longer exists; without the new address, echo
  // would answer "context":false.
  g_dispatched_with = &context;
  std::promise<std::expected<Json, std::string>> first, second;
  dispatch_command(Call{"whoami", Json::object(),
                        [&](std::expected<Json, std::string> r) { first.set_value(std::move(r)); }},
                   context, table);
  // `sign_in_start` keeps echo and shares the single worker with the throwing `whoami`, so it is
  // answered only if that worker survives the exception.
  dispatch_command(Call{"sign_in_start", Json::object(),
                        [&](std::expected<Json, std::string> r) { second.set_value(std::move(r)); }},
                   context, table);
  auto second_future = second.get_future();
  ASSERT_EQ(second_future.wait_for(test::kHangLimit), std::future_status::ready);
  EXPECT_EQ(second_future.get().value(), Json({{"args", Json::array()}, {"context", true}}));
  EXPECT_EQ(first.get_future().get().error(), "Command whoami failed unexpectedly");
  // Still one thread, so the second answer did not come from an extra worker added to the pool.
  EXPECT_EQ(context.runtime().workers().thread_count(), 1u);
}

TEST(CommandAdapters, TurnPlainResultsIntoReplies) {
  // The first * takes the successful result, the second the reply inside it. Two layers are needed
  // because a success may also carry no reply at all, as no_reply() does.
  EXPECT_EQ(**to_result(std::expected<std::string, std::string>("C:/x")), Json("C:/x"));
  // An empty optional is still an answer: the caller gets null, as it does for a void result
  // below, rather than silence.
  EXPECT_EQ(**to_result(std::expected<std::optional<std::string>, std::string>(std::nullopt)), Json(nullptr));
  EXPECT_EQ(**to_result(std::expected<std::optional<std::string>, std::string>("p")), Json("p"));
  EXPECT_EQ(**to_result(std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{"a", "b"})),
            Json::array({"a", "b"}));
  EXPECT_EQ(**to_result(std::expected<void, std::string>()), Json(nullptr));
  // An error stays in the outer layer with its text unchanged, so there is nothing to dereference
  // here.
  EXPECT_EQ(to_result(std::expected<Json, std::string>(std::unexpected("bad"))).error(), "bad");
}

}  // namespace
}  // namespace quorvel::app
