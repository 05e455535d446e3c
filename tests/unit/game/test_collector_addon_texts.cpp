// The collector addon's texts: the version in its table of contents, and the files a release must
// hold.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "game/collector_addon.hpp"

namespace quorvel::game {
namespace {

TEST(TocVersion, TheFirstVersionLineDecides) {
  const struct {
    std::string toc;
    std::optional<std::string> version;
  } cases[] = {
      {"## Interface: 11507\n## Version:  1.4.2 \n", "1.4.2"},
      {"## Version:1.4.2\r\n", "1.4.2"},
      {"## Version: 1.4.2", "1.4.2"},
      {"## Version:\t+1.2\r\n", "+1.2"},
      {"## Version: beta\n## Version: 1.4.2\n", std::nullopt},
      {"## Version: 1.2.3.4.5\n", std::nullopt},
      {"## Version:\n## Version: 1.0\n", std::nullopt},
      {" ## Version: 1.0\n", std::nullopt},
      {"## version: 1.0\n", std::nullopt},
      {"## Title: Quorvel\n", std::nullopt},
      {"", std::nullopt},
      {"## Version: 1.0\r\r\n", "1.0"},  // the second carriage return is white space around the version
      {"# Version: 0.1\n## Version: 2.0\n", "2.0"},
      // A byte-order mark in front of the text is read as if it were not there; anywhere else it
      // is part of the line.
      {"\xEF\xBB\xBF## Version: 1.4.2\r\n", "1.4.2"},
      {"\xEF\xBB\xBF## Title: Quorvel\n## Version: 1.4.2\n", "1.4.2"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF## Version: 1.4.2\n", std::nullopt},
      {"## Title: Quorvel\n\xEF\xBB\xBF## Version: 1.4.2\n", std::nullopt},
      {"\xEF\xBB\xBF ## Version: 1.0\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(toc_version(c.toc), c.version) << c.toc;
}

TEST(CheckAddonFiles, NeedsTheTableOfContentsAndTheCodeOnceEach) {
  const struct {
    std::vector<std::string> names;
    bool complete;
  } cases[] = {
      {{"QuorvelCollector.toc", "QuorvelCollector.lua"}, true},
      {{"QuorvelCollector.lua", "Bindings.xml", "QuorvelMinimap.tga", "QuorvelCollector.toc"}, true},
      {{}, false},
      {{"QuorvelCollector.toc"}, false},
      {{"QuorvelCollector.lua", "Bindings.xml"}, false},
      {{"QuorvelCollector.toc", "QuorvelCollector.lua", "QuorvelCollector.toc"}, false},
      {{"QuorvelCollector.toc", "QuorvelCollector.lua", "bindings.xml"}, false},
      {{"QuorvelCollector.toc", "QuorvelCollector.lua", "../QuorvelCollector.lua"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_addon_files(c.names), c.complete) << testing::PrintToString(c.names);
  }
}

}  // namespace
}  // namespace quorvel::game
