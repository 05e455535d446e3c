// The per-user key and the pseudonyms of combat-log units, checked against the system's sha256sum.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "collection/json.hpp"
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

TEST(PseudonymSalt, IsTheSettingOfTheServiceConfiguration) {
  const auto config = collection::Json::parse(test::read_file(QUORVEL_SOURCE_DIR "/config/service.json"));
  EXPECT_EQ(net::kPseudonymSalt, config.at("pseudonym_salt").get<std::string>());
  ASSERT_EQ(net::kPseudonymSalt.size(), 24u);
  EXPECT_EQ(net::kPseudonymSalt.back(), '|');
}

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

TEST(GuidPseudonyms, GiveWhatPseudonymiseGuidGivesAlsoPastWhatTheyRemember) {
  const std::string user_key = combat_log_user_key(kUploadKey);
  GuidPseudonyms pseudonyms(user_key);
  std::vector<std::string> guids;
  for (std::size_t i = 0; i < kRememberedPseudonyms + 100; ++i) {
    guids.push_back("Creature-0-5250-0-12-" + std::to_string(i % 3000) + "-0000" + std::to_string(i));
  }
  guids.push_back("");
  guids.push_back(std::string(kRememberedGuidBytes, 'P'));
  guids.push_back(std::string(kRememberedGuidBytes + 1, 'P'));
  guids.push_back(std::string(1 << 20, 'Q'));
  // The player's GUID between every other one, as in a log; and every GUID twice, the second
  // time (for the first ones) after the memory has started over.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < guids.size(); i += round == 0 ? 1 : 997) {
      ASSERT_EQ(pseudonyms(guids[i]), pseudonymise_guid(user_key, guids[i])) << guids[i];
      ASSERT_EQ(pseudonyms("Player-4395-01C5EEA9"), pseudonymise_guid(user_key, "Player-4395-01C5EEA9"));
    }
  }
}

}  // namespace
}  // namespace quorvel::service
