// The per-user key and the pseudonyms of combat-log units: the salt, and what the pseudonyms remember.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "collection/json.hpp"
#include "net/settings.hpp"
#include "service/pseudonym.hpp"
#include "support/scratch.hpp"

namespace quorvel::service {
namespace {


const std::string kUploadKey = "7F3a9c0E5d1B2c4A6e8F0a1B2c3D4e5F60718293a4B5c6D7e8F90a1B2c3D4e5F";

TEST(PseudonymSalt, IsTheSettingOfTheServiceConfiguration) {
  const auto config = collection::Json::parse(test::read_file(QUORVEL_SOURCE_DIR "/config/service.json"));
  EXPECT_EQ(net::kPseudonymSalt, config.at("pseudonym_salt").get<std::string>());
  ASSERT_EQ(net::kPseudonymSalt.size(), 24u);
  EXPECT_EQ(net::kPseudonymSalt.back(), '|');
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
