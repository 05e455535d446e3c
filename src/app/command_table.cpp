#include "app/command_table.hpp"

#include <array>
#include <string>

#include "app/page_commands.hpp"
#include "app/report_log.hpp"
#include "app/save_check.hpp"
#include "app/status_commands.hpp"
#include "game/game_commands.hpp"
#include "platform/host_name.hpp"
#include "service/feedback.hpp"
#include "service/sign_in.hpp"
#include "service/upload.hpp"

namespace quorvel::app {

namespace {

constexpr ArgType kString = ArgType::String;
constexpr ArgType kOptString = ArgType::OptionalString;
constexpr ArgType kInteger = ArgType::Integer;
constexpr ArgType kOptInteger = ArgType::OptionalInteger;
constexpr bool kHandle = true;
constexpr bool kNoHandle = false;
constexpr Runs kInline = Runs::SyncInline;
constexpr Runs kOwn = Runs::SyncOwn;
constexpr Runs kAsync = Runs::Async;

// game_folders gives its array as JSON text; the page receives the array itself.
CommandResult json_array_reply(std::expected<std::string, std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  Json array = Json::parse(*text, nullptr, false);
  if (!array.is_array()) return std::unexpected(std::string("game_folders gave no list"));
  return reply_value(std::move(array));
}

// The progress addon writer is not in this build yet: signing out and the sign-in check leave the
// in-game rank as it is until it arrives.
void write_signed_out_progress_addon() {}

// One row per command: name, arguments in decoding order, whether the application handle is
// passed, how it runs, and the function that carries it out. A command is routed to its work by
// replacing `not_built` with a one-line adapter, e.g.
//   [](const CommandInput& in) { return to_result(game::game_folder()); }
constexpr std::array<CommandRow, 28> kCommands{{
    {"parse_saved_variables", {{"text", kString}, {"sinceSeq", kOptInteger}}, kNoHandle, kInline, [](const CommandInput& in) { return to_result(parse_saved_variables(in.args.text(0), in.args.optional_integer(1))); }},
    {"read_saved_variables", {{"account", kString}}, kNoHandle, kInline, [](const CommandInput& in) { return to_result(read_saved_variables(in.args.text(0))); }},
    {"save_status", {{"account", kString}}, kNoHandle, kInline, [](const CommandInput& in) { return to_result(save_status(in.args.text(0))); }},
    {"list_accounts", {}, kNoHandle, kInline, [](const CommandInput&) { return to_result(list_accounts()); }},
    {"combat_logs_status", {{"since", kInteger}}, kNoHandle, kInline, [](const CommandInput& in) { return to_result(combat_logs_status(in.args.integer(0))); }},
    {"game_cache_status", {}, kNoHandle, kInline, [](const CommandInput&) { return to_result(game_cache_status()); }},
    {"open_page", {{"page", kString}}, kNoHandle, kInline, [](const CommandInput& in) { return to_result(open_page(in.args.text(0))); }},
    {"sign_out", {}, kHandle, kInline, [](const CommandInput& in) { return to_result(sign_out(*in.app, write_signed_out_progress_addon)); }},
    {"encrypt_to_site", {{"plaintext", kString}, {"recipient", kString}}, kNoHandle, kInline, [](const CommandInput& in) { return to_result(encrypt_to_site(in.args.text(0), in.args.text(1))); }},
    {"update_install", {}, kHandle, kInline, not_built},
    {"save_report", {{"report", kString}}, kHandle, kOwn, [](const CommandInput& in) { return to_result(save_report(in.args.text(0), in.app)); }},
    {"game_folder", {}, kNoHandle, kOwn, [](const CommandInput&) { return to_result(game::game_folder()); }},
    {"game_folders", {}, kNoHandle, kOwn, [](const CommandInput&) { return json_array_reply(game::game_folders()); }},
    {"set_game_root", {{"path", kString}}, kHandle, kOwn, [](const CommandInput& in) { return to_result(game::set_game_root(in.args.text(0), *in.app)); }},
    {"whoami", {}, kHandle, kAsync, [](const CommandInput& in) { return to_result(service::whoami(*in.app, net::build_http_client, write_signed_out_progress_addon)); }},
    {"sign_in_start", {}, kNoHandle, kAsync, [](const CommandInput&) { return to_result(service::sign_in_start(net::build_http_client, platform::host_name())); }},
    {"sign_in_poll", {{"deviceSecret", kString}}, kHandle, kAsync, [](const CommandInput& in) { return to_result(service::sign_in_poll(*in.app, net::build_http_client, in.args.text(0))); }},
    {"preview", {{"text", kString}, {"sinceSeq", kOptInteger}}, kHandle, kAsync, not_built},
    {"contribution", {{"upload", kOptString}}, kHandle, kAsync, not_built},
    {"send_feedback", {{"message", kString}, {"upload", kOptString}, {"gameBuild", kOptString}}, kHandle, kAsync, [](const CommandInput& in) { return to_result(service::send_feedback(*in.app, net::build_http_client, in.args.text(0), in.args.optional_text(1), in.args.optional_text(2))); }},
    {"upload_saved_variables", {{"text", kString}}, kHandle, kAsync, [](const CommandInput& in) { return to_result(service::upload_saved_variables(*in.app, in.args.text(0))); }},
    {"upload_game_cache", {}, kHandle, kAsync, not_built},
    {"upload_combat_log", {{"name", kString}}, kHandle, kAsync, not_built},
    {"addon_status", {}, kNoHandle, kAsync, not_built},
    {"install_addon", {}, kNoHandle, kAsync, not_built},
    {"browse_game_folder", {}, kHandle, kAsync, [](const CommandInput& in) { return to_result(game::browse_game_folder(*in.app, in.runtime)); }},
    {"update_check", {}, kHandle, kAsync, not_built},
    {"update_download", {}, kHandle, kAsync, not_built},
}};

}  // namespace

CommandResult not_built(const CommandInput& input) {
  return std::unexpected(std::string(input.command) + " is not built yet");
}

std::span<const CommandRow> command_table() { return kCommands; }

const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  for (const CommandRow& row : table) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace quorvel::app
