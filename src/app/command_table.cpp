/*
 * Binds each command name the page may call to its argument list, the way it runs and the function
 * behind it. find_command picks a row by name, decode_arguments reads the payload by that row's
 * list, and the row's handler receives the result as CommandInput. Handlers are plain function
 * pointers, so the lambdas capture nothing and reach all state through the context. The indexes a
 * lambda uses must follow the order of its own argument list: in send_feedback, 0 is the message,
 * 1 the upload and 2 the game build. Reordering a list without its lambda would swap values.
 */
#include "app/command_table.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "app/json_text_reply.hpp"
#include "app/page_commands.hpp"
#include "app/report_log.hpp"
#include "app/save_check.hpp"
#include "app/status_commands.hpp"
#include "game/collector_addon.hpp"
#include "game/game_commands.hpp"
#include "net/update_commands.hpp"
#include "service/cache_upload.hpp"
#include "service/combat_log_upload.hpp"
#include "service/contribution.hpp"
#include "service/feedback.hpp"
#include "service/preview.hpp"
#include "service/sign_in.hpp"
#include "service/upload.hpp"

namespace quorvel::app {

namespace {

// The type given in a row decides which accessor its lambda may use. kString goes with text and
// kInteger with integer, which throw std::bad_variant_access if the slot holds something else, as
// an absent optional would. kOptString and kOptInteger go with optional_text and optional_integer,
// which return nullopt for an empty slot but also for a value of the wrong type, so a mix-up there
// passes silently.
constexpr ArgType kString = ArgType::String;
constexpr ArgType kOptString = ArgType::OptionalString;
constexpr ArgType kInteger = ArgType::Integer;
constexpr ArgType kOptInteger = ArgType::OptionalInteger;
// A kInline handler holds up the calling thread until it returns, so work that may wait long
// belongs in a kAsync row.
constexpr Runs kInline = Runs::SyncInline;
constexpr Runs kAsync = Runs::Async;

// update_install gives no reply when it returns at all: the program is restarting.
CommandResult install_reply(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  // to_result would answer success with a JSON null; the empty optional here tells the dispatcher
  // to send nothing. A failure still goes back as an ordinary error text.
  return no_reply();
}

// The save check decodes and checks its rows on the run time's worker threads beside the calling one.
collection::ParallelFor rows_in_parallel(const net::CommandContext& context) {
  // The lambda keeps a reference to the run time, not to the context, so it must not be used after
  // that run time is gone. The task receives a row index from 0 to count - 1, and since indexes
  // may run at the same time, a task must not rely on another having finished.
  return [&runtime = context.runtime()](std::size_t count, const std::function<void(std::size_t)>& task) {
    runtime.parallel_for(count, task);
  };
}

// One row per command: name, arguments in decoding order, how it runs, and the function that
// carries it out: a one-line adapter from the decoded arguments to the command's work. The command
// functions that take the context take it first.
constexpr std::array<CommandRow, 28> kCommands{{
    {"parse_saved_variables", {{"text", kString}, {"sinceSeq", kOptInteger}}, kInline, [](const CommandInput& in) { return to_result(parse_saved_variables(in.args.text(0), in.args.optional_integer(1), in.context.clock(), rows_in_parallel(in.context), &in.context.save_check_memory)); }},
    {"read_saved_variables", {{"account", kString}}, kInline, [](const CommandInput& in) { return to_result(read_saved_variables(in.context, in.args.text(0))); }},
    {"save_status", {{"account", kString}}, kInline, [](const CommandInput& in) { return to_result(save_status(in.context, in.args.text(0))); }},
    {"list_accounts", {}, kInline, [](const CommandInput& in) { return to_result(list_accounts(in.context)); }},
    {"combat_logs_status", {{"since", kInteger}}, kInline, [](const CommandInput& in) { return to_result(combat_logs_status(in.context, in.args.integer(0))); }},
    {"game_cache_status", {}, kInline, [](const CommandInput& in) { return to_result(game_cache_status(in.context)); }},
    {"open_page", {{"page", kString}}, kInline, [](const CommandInput& in) { return to_result(open_page(in.context, in.args.text(0))); }},
    {"sign_out", {}, kInline, [](const CommandInput& in) { return to_result(sign_out(in.context)); }},
    {"encrypt_to_site", {{"plaintext", kString}, {"recipient", kString}}, kInline, [](const CommandInput& in) { return to_result(encrypt_to_site(in.args.text(0), in.args.text(1))); }},
    {"update_install", {}, kInline, [](const CommandInput& in) { return install_reply(net::update_install(in.context)); }},
    {"save_report", {{"report", kString}}, kInline, [](const CommandInput& in) { return to_result(save_report(in.context, in.args.text(0))); }},
    {"game_folder", {}, kInline, [](const CommandInput& in) { return to_result(game::game_folder(in.context.environment, *in.context.files)); }},
    {"game_folders", {}, kInline, [](const CommandInput& in) { return json_array_text_reply(game::game_folders(in.context.environment, *in.context.files), in.command); }},
    {"set_game_root", {{"path", kString}}, kInline, [](const CommandInput& in) { return to_result(game::set_game_root(in.context, in.args.text(0))); }},
    {"whoami", {}, kAsync, [](const CommandInput& in) { return to_result(service::whoami(in.context)); }},
    {"sign_in_start", {}, kAsync, [](const CommandInput& in) { return to_result(service::sign_in_start(in.context, in.context.host_name())); }},
    {"sign_in_poll", {{"deviceSecret", kString}}, kAsync, [](const CommandInput& in) { return to_result(service::sign_in_poll(in.context, in.args.text(0))); }},
    {"preview", {{"text", kString}, {"sinceSeq", kOptInteger}}, kAsync, [](const CommandInput& in) { return to_result(service::preview(in.context, in.args.text(0), in.args.optional_integer(1))); }},
    {"contribution", {{"upload", kOptString}}, kAsync, [](const CommandInput& in) { return to_result(service::contribution(in.context, in.args.optional_text(0))); }},
    {"send_feedback", {{"message", kString}, {"upload", kOptString}, {"gameBuild", kOptString}}, kAsync, [](const CommandInput& in) { return to_result(service::send_feedback(in.context, in.args.text(0), in.args.optional_text(1), in.args.optional_text(2))); }},
    {"upload_saved_variables", {{"text", kString}}, kAsync, [](const CommandInput& in) { return to_result(service::upload_saved_variables(in.context, in.args.text(0))); }},
    {"upload_game_cache", {}, kAsync, [](const CommandInput& in) { return to_result(service::upload_game_cache(in.context)); }},
    {"upload_combat_log", {{"name", kString}}, kAsync, [](const CommandInput& in) { return to_result(service::upload_combat_log(in.context, in.args.text(0))); }},
    {"addon_status", {}, kAsync, [](const CommandInput& in) { return to_result(game::addon_status(game::addon_links(in.context))); }},
    {"install_addon", {}, kAsync, [](const CommandInput& in) { return to_result(game::install_addon(game::addon_links(in.context))); }},
    {"browse_game_folder", {}, kAsync, [](const CommandInput& in) { return to_result(game::browse_game_folder(in.context)); }},
    {"update_check", {}, kAsync, [](const CommandInput& in) { return to_result(net::update_check(in.context)); }},
    {"update_download", {}, kAsync, [](const CommandInput& in) { return to_result(net::update_download(in.context)); }},
}};

}  // namespace

// The span views a constexpr array with static storage, so it and the row pointers found through
// it stay valid as long as the program runs.
std::span<const CommandRow> command_table() { return kCommands; }

// Compares whole names, case included, from the first row on: "save_report" is found, "save_" and
// "Save_Report" are not. If two rows shared a name, the later one could never be reached.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  // The loop must bind by reference, because the address returned has to point into the caller's
  // table and not at a copy that ends with the loop. The table must therefore outlive the pointer.
  for (const CommandRow& row : table) {
    if (row.name == name) return &row;
  }
  // An unknown name and an empty table both end here, so the result needs a null check before its
  // handler is called.
  return nullptr;
}

}  // namespace quorvel::app
