#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/error_kinds.hpp"
#include "collection/json.hpp"

namespace quorvel::app {
namespace {

struct KindCase {
  std::string_view message;
  std::optional<std::string_view> kind;
};

// The messages as the commands give them, and texts close to them that must not take their kind:
// the decision is the message's, exactly, not a word in it.
TEST(ErrorKinds, OnlyTheKnownMessagesExactlyCarryAKind) {
  const KindCase cases[] = {
      {"Account directory is unavailable", "save-missing"},
      {"Collector save is unavailable; log out to write SavedVariables", "save-missing"},
      {"Collector save is unavailable", "save-missing"},
      {"This device is not signed in any more. Sign in again.", "signed-out"},
      {"collector save is unavailable", std::nullopt},
      {"Collector save is unavailable ", std::nullopt},
      {"Collector save is not readable UTF-8", std::nullopt},
      {"The update check is unavailable", std::nullopt},
      {"App data folder is unavailable", std::nullopt},
      {"Sign in before uploading", std::nullopt},
      {"This device is not signed in any more.", std::nullopt},
      {"Quorvel could not be reached; no receipt was received", std::nullopt},
      {"", std::nullopt},
  };
  for (const KindCase& c : cases) {
    EXPECT_EQ(error_kind(c.message), c.kind) << c.message;
  }
}

// The browser tests' scripted native side gives kinds from tests/fixtures/error-kinds.json: it must
// hold this table, row for row, so that the page is tested against the kinds the program gives.
TEST(ErrorKinds, TheScriptedNativeSideOfTheBrowserTestsHasThisTable) {
  std::ifstream file(QUORVEL_FIXTURES_DIR "/error-kinds.json", std::ios::binary);
  ASSERT_TRUE(file) << "tests/fixtures/error-kinds.json";
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const collection::Json fixture = collection::Json::parse(text);
  std::set<std::pair<std::string, std::string>> scripted;
  for (const collection::Json& row : fixture) scripted.emplace(row.at("message"), row.at("kind"));

  std::set<std::pair<std::string, std::string>> native;
  for (const ErrorKindRow& row : error_kinds()) {
    EXPECT_TRUE(native.emplace(row.message, row.kind).second) << row.message;
    EXPECT_TRUE(row.kind == kSaveMissingKind || row.kind == kSignedOutKind) << row.kind;
    EXPECT_EQ(error_kind(row.message), row.kind) << row.message;
  }
  EXPECT_EQ(native, scripted);
  EXPECT_EQ(fixture.size(), native.size());
}

}  // namespace
}  // namespace quorvel::app
