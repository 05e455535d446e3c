// The pseudonyms of a combat log against the system's sha256sum.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "net/settings.hpp"
#include "service/pseudonym.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

namespace quorvel::service {
namespace {

using test::TempFolder;

// The SHA-256 of the bytes as sha256sum prints it.
std::string sha256sum(const TempFolder& folder, const std::string& bytes) {
  test::write_file(folder / "input", bytes);
  const test::ProcessResult run = test::run_process({"sha256sum", (folder / "input").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return run.output.substr(0, 64);
}

const std::string kUploadKey = "7F3a9c0E5d1B2c4A6e8F0a1B2c3D4e5F60718293a4B5c6D7e8F90a1B2c3D4e5F";

TEST(CombatLogUserKey, IsTheDigestOfTheSaltAndTheKeyAsStored) {
  const TempFolder folder;
  const std::string key = combat_log_user_key(kUploadKey);
  EXPECT_EQ(key, sha256sum(folder, std::string(net::kPseudonymSalt) + kUploadKey));
  // The key's case is part of it: another case is another user key.
  std::string lower = kUploadKey;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(combat_log_user_key(lower), key);
}

TEST(PseudonymiseGuid, IsTheFirstTwelveDigitsOfTheJoinedDigest) {
  const TempFolder folder;
  const std::string user_key = combat_log_user_key(kUploadKey);
  for (const std::string& guid : std::vector<std::string>{"Player-4395-01C5EEA9", "Creature-0-5250-0-12-448-00004A1B2C", "", "x|y",
                                 "Pet-0-4395-0-12-165189-0100ABCDEF" + std::string(200, 'z')}) {
    const std::string pseudonym = pseudonymise_guid(user_key, guid);
    EXPECT_EQ(pseudonym, sha256sum(folder, user_key + "|" + guid).substr(0, 12)) << guid;
  }
  // Another upload key gives other pseudonyms.
  EXPECT_NE(pseudonymise_guid(combat_log_user_key(std::string(64, 'a')), "Player-4395-01C5EEA9"),
            pseudonymise_guid(user_key, "Player-4395-01C5EEA9"));
}

}  // namespace
}  // namespace quorvel::service
