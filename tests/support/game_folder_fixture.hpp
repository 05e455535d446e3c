#pragma once
// What the game root's tests share: two default install folders in a scratch folder, neither made.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.hpp"

namespace quorvel::test {

// The separator of a game folder's label.
inline const std::string kDot = " \xC2\xB7 ";  // " · "

class ResolveRoot : public testing::Test {
 protected:
  TempFolder temp;
  std::filesystem::path first = temp / "x86" / "World of Warcraft";
  std::filesystem::path second = temp / "x64" / "World of Warcraft";
  std::vector<std::filesystem::path> defaults{first, second};
};

}  // namespace quorvel::test
