#pragma once
// A game root with an AddOns folder and the stand-in service with a published collector addon
// release, for the tests of the addon's install and status.

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "collection/json.hpp"
#include "game/collector_addon.hpp"
#include "support/scratch.hpp"
#include "support/stand_in_service.hpp"
#include "support/test_context.hpp"

namespace quorvel::test::collector {

namespace fs = std::filesystem;
using game::AddonLinks;
using game::GameRootSource;

// --- against the stand-in service -----------------------------------------------------------------

inline const std::string kToc = "## Interface: 11507\n## Title: Quorvel Collector\n## Version: 1.3.0\n\nQuorvelCollector.lua\n";
inline const std::string kLua = "QuorvelCollector = { ready = true }\n";
inline const std::string kBindings = "<Bindings></Bindings>\n";
inline const std::string kFiles = "/downloads/quorvel-collector/";
inline const std::string kManifest = kFiles + "latest.json";
inline const std::string kChooseFolder = "Choose your game folder: the folder that holds WTF and Interface (for example _forever_)";

using Tree = std::map<std::string, std::string>;

// The files of the release the service publishes, as tree_of gives them once installed.
inline const Tree kRelease{{"QuorvelCollector.toc", kToc}, {"QuorvelCollector.lua", kLua}, {"Bindings.xml", kBindings}};

// Every file under the folder by its relative path, with its bytes; folders as "<folder>".
inline Tree tree_of(const fs::path& folder) {
  Tree tree;
  if (!fs::exists(folder)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    tree[name] = entry.is_directory() ? "<folder>" : read_file(entry.path());
  }
  return tree;
}

// The installed version as one text: the version, "none", or "error: " and the message.
inline std::string installed_text(const GameRootSource& game_root) {
  auto installed = game::installed_collector_version(game_root, platform::system_files());
  if (!installed) return "error: " + installed.error();
  return installed->value_or("none");
}

inline collection::Json file_row(const std::string& name, const std::string& sha256) { return {{"name", name}, {"sha256", sha256}}; }

// A game root with an AddOns folder, the stand-in service with a published release, and the links
// of the addon commands pointing at both.
struct AddonWorld {
  AddonWorld() {
    fs::create_directories(addons);
    service.publish_addon("1.3.0", {{"QuorvelCollector.toc", kToc}, {"QuorvelCollector.lua", kLua},
                                    {"Bindings.xml", kBindings}});
    links.site_base = [this]() -> std::expected<std::string, std::string> { return service.url(); };
    links.game_root = [this]() -> std::expected<fs::path, std::string> { return root; };
  }
  AddonWorld(const AddonWorld&) = delete;
  AddonWorld& operator=(const AddonWorld&) = delete;

  // An earlier addon, with a file the release does not have.
  Tree install_previous() {
    write_file(addon / "QuorvelCollector.toc", "## Version: 1.2\n");
    write_file(addon / "QuorvelCollector.lua", "old = true\n");
    write_file(addon / "Old.lua", "-- only in the old release\n");
    return tree_of(addon);
  }

  static std::string file_path(const std::string& name, const std::string& version = "1.3.0") {
    return kFiles + version + "/" + name;
  }

  std::vector<std::string> paths_requested() const {
    std::vector<std::string> paths;
    for (const auto& request : service.requests()) paths.push_back(request.path);
    return paths;
  }

  TempFolder temp;
  StandInService service;
  fs::path root = temp / "_forever_";
  fs::path addons = root / "Interface" / "AddOns";
  fs::path addon = addons / "QuorvelCollector";
  fs::path staging = addons / "QuorvelCollector.quorvel-new";
  fs::path backup = addons / "QuorvelCollector.quorvel-old";
  test::TestContext context;
  AddonLinks links = game::addon_links(context);
};

class CollectorAddon : public testing::Test, public AddonWorld {};

}  // namespace quorvel::test::collector
