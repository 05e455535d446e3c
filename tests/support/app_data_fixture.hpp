#pragma once
// What the app data folder's tests share: a context whose data folder is in a scratch folder, and
// a well-formed key.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch.hpp"
#include "support/test_context.hpp"

namespace quorvel::test {

inline const std::string kKey = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

class AppData : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir_ / "share" / "net.quorvel.uploader"; }
  void SetUp() override { context_.set_data_folder(folder()); }
  TempFolder dir_;
  TestContext context_;
};

}  // namespace quorvel::test
