/*
 * Nested helpers build the rank service's reply as JSON: a standing, optionally with its next
 * points, goes into a lifetime part and, if wanted, a season. The fixture hands such text to
 * game::write_progress_addon with a callback that names the game root. Nothing here creates the
 * game folders, so a test makes those it needs before it writes.
 */
#pragma once
// What the progress addon's tests share: a reply of the rank service to write from, the messages,
// and a game folder with the collector's and the progress addon's places in it.

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "collection/json.hpp"
#include "game/progress_addon.hpp"
#include "support/scratch.hpp"

namespace quorvel::test {

// 2023-11-14 22:13:20 UTC.
inline const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1700000000)};
inline const std::string kNotInstalled = "The Quorvel addon is not installed";
inline const std::string kNotWritten = "The rank file could not be written";
inline const std::string kChooseFolder = "Choose your game folder: the folder that holds WTF and Interface (for example _forever_)";

inline collection::Json standing(collection::Json rank, collection::Json points, collection::Json percent) {
  return {{"rank", std::move(rank)}, {"points", std::move(points)}, {"percent", std::move(percent)}};
}

// Works on its own copy, so the caller's standing keeps its old fields; a next_points already
// there is replaced.
inline collection::Json with_next(collection::Json value, collection::Json next) {
  value["next_points"] = std::move(next);
  return value;
}

// Without a season the key is left out, not set to null.
inline collection::Json reply_with(collection::Json lifetime, std::optional<collection::Json> season = std::nullopt) {
  collection::Json rank = {{"lifetime", {{"standing", std::move(lifetime)}, {"name", "Scout"}}}};
  if (season) rank["season"] = std::move(*season);
  return {{"rank", std::move(rank)}, {"totals", {{"uploads", 3}}}};
}

// The two offsets differ: the start is 17:00:00 UTC and the end 16:30:59 UTC.
inline collection::Json good_season() {
  return {{"name", "Season 1"},
          {"state", "running"},
          {"start", "2025-03-01T18:00:00+01:00"},
          {"end", "2025-06-01T18:30:59+02:00"},
          {"standing", with_next(standing(1, 50, 5), 100)}};
}

class ProgressAddon : public testing::Test {
 protected:
  // Reads root at each call, so a test may change it between writes; the paths below keep the
  // first root.
  game::GameRootSource game_root = [this]() -> std::expected<std::filesystem::path, std::string> { return root; };

  std::expected<std::filesystem::path, std::string> write(std::string_view text) { return game::write_progress_addon(text, game_root, platform::system_files()); }

  // Looks at one level only and throws when the folder does not exist.
  std::set<std::string> names_in(const std::filesystem::path& where) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(where)) names.insert(entry.path().filename().string());
    return names;
  }

  // Must stay ahead of the paths, which are initialized in order, each from an earlier one.
  TempFolder temp;
  std::filesystem::path root = temp / "_forever_";
  std::filesystem::path collector = root / "Interface" / "AddOns" / "QuorvelCollector";
  std::filesystem::path folder = root / "Interface" / "AddOns" / "QuorvelProgress";
  std::filesystem::path toc = folder / "QuorvelProgress.toc";
  std::filesystem::path lua = folder / "QuorvelProgress.lua";
};

}  // namespace quorvel::test
