#pragma once
// What the save and status commands' tests share: a game root in a temporary folder, made the
// resolver's answer, with an app data folder; calls through the dispatcher; record caches of a
// chosen build and locale; and the report log's file.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "collection/json.hpp"
#include "game/game_running.hpp"
#include "support/scratch.hpp"
#include "support/test_context.hpp"
#include "support/wdb_writer.hpp"

namespace quorvel::test {

// A game root in a temporary folder, made the resolver's answer, and an app data folder. The
// context's process list shows no game until a test says otherwise.
class SaveCommands : public testing::Test {
 protected:
  SaveCommands()
      : root_(temp_ / "game" / "_forever_"),
        context_(2, 2) {
    context_.set_data_folder(temp_ / "data" / "quorvel");
    context_.environment.set("QUORVEL_GAME_ROOT", root_.string());
    std::filesystem::create_directories(accounts());
  }

  std::filesystem::path accounts() const { return root_ / "WTF" / "Account"; }
  std::filesystem::path save_of(const std::string& account) const {
    return accounts() / account / "SavedVariables" / "QuorvelCollector.lua";
  }

  // The one reply of a call through the dispatcher.
  std::expected<collection::Json, std::string> call(const std::string& command, collection::Json payload = collection::Json::object()) {
    std::optional<std::expected<collection::Json, std::string>> reply;
    int replies = 0;
    app::dispatch_command(app::Call{command, std::move(payload),
                          [&](std::expected<collection::Json, std::string> r) {
                            ++replies;
                            reply = std::move(r);
                          }},
                     context_);
    EXPECT_EQ(replies, 1) << command;
    return reply.value_or(std::unexpected(std::string("<no reply>")));
  }

  // The call made while the process list shows no game, whatever runs on this computer.
  std::expected<collection::Json, std::string> call_without_game(const std::string& command, collection::Json payload = collection::Json::object()) {
    context_.set_running({"bash", "wine64-preload", "Wow.exe.bak"});
    EXPECT_FALSE(game::is_game_running(context_.running_images));
    return call(command, std::move(payload));
  }

  // An account folder "ACC" and a one-byte combat log "WoWCombatLog-a.txt" for the listings to give.
  void make_named_account_and_log() {
    std::filesystem::create_directories(accounts() / "ACC");
    write_file(root_ / "Logs" / "WoWCombatLog-a.txt", "x");
  }

  // What list_accounts and combat_logs_status give when beside those two stand names that no text
  // names: the two alone, the others passed over.
  void expect_only_named_entries_listed() {
    EXPECT_EQ(call("list_accounts"), collection::Json::array({"ACC"}));
    EXPECT_EQ(call_without_game("combat_logs_status", {{"since", 0}}),
              collection::Json(R"([{"name":"WoWCombatLog-a.txt","size":1}])"));
  }

  std::string error_of(const std::string& command, collection::Json payload = collection::Json::object()) {
    auto reply = call(command, std::move(payload));
    return reply ? "<ok: " + reply->dump() + ">" : reply.error();
  }

  // A successful reply that is JSON text, parsed.
  collection::Json json_text(const std::string& command, collection::Json payload = collection::Json::object()) {
    auto reply = call(command, std::move(payload));
    if (!reply) ADD_FAILURE() << command << ": " << reply.error();
    if (!reply || !reply->is_string()) return collection::Json();
    return collection::Json::parse(reply->get<std::string>());
  }

  TempFolder temp_;
  std::filesystem::path root_;
  TestContext context_;
};

inline ByteString record_cache(const std::string& kind, std::uint32_t build, const std::string& locale) {
  WdbFilePlan plan;
  plan.magic = wdb_magic(kind);
  plan.build = build;
  plan.locale = locale;
  if (kind == "creature") {
    CreaturePlan creature;
    creature.names[0] = "Defias Thug";
    plan.records = {{38, write_creature_record(creature), {}}, {39, write_creature_record(creature), {}}};
  }
  return write_wdb_file(plan);
}

class ReportLog : public SaveCommands {
 protected:
  std::filesystem::path log_file() const { return temp_ / "data" / "quorvel" / "reports.jsonl"; }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(log_file(), std::ios::binary);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string report_error(const std::string& text) { return error_of("save_report", {{"report", text}}); }
};

}  // namespace quorvel::test
