// quorvel-demo-folder: lays out a made-up WoW Forever install for trying the program by hand
// (scripts/run --demo) without the game.
//
//   quorvel-demo-folder HOME RELEASE
//
// Under HOME, where the program looks for the game by default (HOME/.wine/drive_c/Program Files
// (x86)/World of Warcraft): the install's .build.info and the _forever_ copy with one account whose
// collector save holds a few observations from the last hour, the collector addon one version behind
// the release, the record caches and the update cache, and one combat log. RELEASE gets the body of
// the stand-in service's addon control that publishes that newer release. Prints the copy's folder.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cache_set.hpp"
#include "collection/json.hpp"
#include "support/combat_log_writer.hpp"
#include "support/game_install.hpp"
#include "support/scratch.hpp"
#include "support/v4_rows.hpp"
#include "support/wdb_writer.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::collection::ByteString;
using quorvel::collection::Json;

constexpr std::string_view kAccount = "DEMO";
constexpr std::string_view kInstall = "1734-55-0192";
constexpr std::string_view kInstalledAddon = "1.2.0";
constexpr std::string_view kPublishedAddon = "1.3.0";

std::string text_of(const ByteString& bytes) { return {bytes.begin(), bytes.end()}; }

std::string addon_toc(std::string_view version) {
  return "## Interface: 11507\n## Title: Quorvel Collector\n## Version: " + std::string(version) +
         "\n## SavedVariables: QuorvelDB\n\nQuorvelCollector.lua\n";
}

std::string addon_lua(std::string_view version) {
  return "-- Quorvel Collector " + std::string(version) + " (demo build: records nothing)\nQuorvelDB = QuorvelDB or {}\n";
}

// NPCs met in two zones over the last hour, the way the addon records them.
std::string collector_save() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t start = std::chrono::duration_cast<std::chrono::seconds>(now).count() - 3600;
  const std::vector<std::pair<int, std::string>> seen{
      {1001, "Elwynn Forest"}, {1002, "Elwynn Forest"}, {1003, "Westfall"}, {1001, "Elwynn Forest"},
      {1004, "Westfall"},      {1005, "Westfall"},      {1003, "Westfall"}};
  const std::vector<std::string> names{"Wolf", "Kobold Vermin", "Defias Thug", "Murloc Forager", "Harvest Golem"};
  std::vector<std::string> encoded;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& [npc, zone] = seen[i];
    const std::int64_t when = start + static_cast<std::int64_t>(i) * 300;
    const Json row = {{"seq", i + 1},
                      {"serverTime", when},
                      {"time", quorvel::test_support::game_time(when)},
                      {"target",
                       {{"guid", "Creature-0-1-0-1-" + std::to_string(npc) + "-0000ABCD"},
                        {"name", names[static_cast<std::size_t>(npc - 1001)]}}},
                      {"zone", {{"zone", zone}}}};
    encoded.push_back(quorvel::test_support::encode_v4_row(row.dump()));
  }
  return quorvel::test_support::v4_save_text(encoded, kInstall);
}

fs::path lay_out(const fs::path& home) {
  using namespace quorvel::test;
  const fs::path install = home / ".wine" / "drive_c" / "Program Files (x86)" / "World of Warcraft";
  write_build_info(install, "Product|Version\nwowf|1.15.7\n");
  const fs::path copy = make_flavor(install, "_forever_", "wowf", {.wtf = true, .interface = true});

  write_file(copy / "WTF" / "Account" / std::string(kAccount) / "SavedVariables" / "QuorvelCollector.lua",
             collector_save());

  const fs::path addon = copy / "Interface" / "AddOns" / "QuorvelCollector";
  write_file(addon / "QuorvelCollector.toc", addon_toc(kInstalledAddon));
  write_file(addon / "QuorvelCollector.lua", addon_lua(kInstalledAddon));

  const fs::path wdb = copy / "Cache" / "WDB" / "enUS";
  write_file(wdb / "questcache.wdb", text_of(quorvel::bench::quest_cache(64 * 1024)));
  write_file(wdb / "creaturecache.wdb", text_of(quorvel::bench::creature_cache(32 * 1024)));
  write_file(wdb / "gameobjectcache.wdb", text_of(quorvel::bench::gameobject_cache(16 * 1024)));
  write_file(copy / "Cache" / "ADB" / "enUS" / "DBCache.bin", text_of(quorvel::bench::update_cache(64 * 1024)));

  write_file(copy / "Logs" / "WoWCombatLog-121726_200000.txt", CombatLogWriter().text(256 * 1024));
  return copy;
}

Json addon_release() {
  Json files = Json::array();
  files.push_back({{"name", "QuorvelCollector.toc"}, {"content", addon_toc(kPublishedAddon)}});
  files.push_back({{"name", "QuorvelCollector.lua"}, {"content", addon_lua(kPublishedAddon)}});
  return {{"version", kPublishedAddon}, {"files", files}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quorvel-demo-folder HOME RELEASE\n";
    return 2;
  }
  try {
    const fs::path copy = lay_out(argv[1]);
    quorvel::test::write_file(argv[2], addon_release().dump());
    std::cout << copy.string() << "\n";
  } catch (const std::exception& error) {
    std::cerr << "quorvel-demo-folder: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
