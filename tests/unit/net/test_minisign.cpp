// The release signature's public key: what is not an Ed25519 key file of minisign's form is refused.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/minisign.hpp"

namespace quorvel::net {
namespace {

TEST(MinisignPublicKey, RefusesWhatIsNotAnEd25519KeyFile) {
  const std::string good_line = "RWR65WFTKjJgfrhTRK7MPProLij7ovMTbZ4mLYu12AF3GmVFKVfT/GB3";
  const std::string comment = "untrusted comment: minisign public key 7E60322A5361E57A\n";
  // The good text passes with and without a final line end, so the refusals below come from what
  // each case changes.
  ASSERT_TRUE(minisign::parse_public_key(comment + good_line + "\n"));
  ASSERT_TRUE(minisign::parse_public_key(comment + good_line));

  // The key line's 56 Base64 characters hold 42 bytes: a 2-byte algorithm, an 8-byte key id and
  // the 32-byte key. Cutting it to 40 characters still leaves valid Base64, but only 30 bytes, and
  // adding "AAAA" makes 45, so both are refused for their length.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"key line only", good_line + "\n"},
      {"no untrusted comment prefix", "minisign public key\n" + good_line + "\n"},
      {"a third line", comment + good_line + "\nmore\n"},
      {"key line cut", comment + good_line.substr(0, 40) + "\n"},
      {"key line not Base64", comment + std::string(good_line.size(), '*') + "\n"},
      // "Ed" -> "ED": a signature algorithm, not a key algorithm.
      {"wrong algorithm", comment + "RUR65WFTKjJgfrhTRK7MPProLij7ovMTbZ4mLYu12AF3GmVFKVfT/GB3\n"},
      {"Base64 without padding of a longer key", comment + good_line + "AAAA\n"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(minisign::parse_public_key(text)) << name;
  }
  EXPECT_FALSE(minisign::parse_public_key_setting("not base64!"));
  EXPECT_FALSE(minisign::parse_public_key_setting(""));
  // 8192 letters are well-formed Base64, so this refusal does not come from the alphabet as the
  // first one does.
  EXPECT_FALSE(minisign::parse_public_key_setting(std::string(8192, 'A')));
}

}  // namespace
}  // namespace quorvel::net
