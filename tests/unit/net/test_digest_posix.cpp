// The SHA-256 helper against the system's sha256sum.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/digest.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

namespace quorvel::net {
namespace {

// The inputs cover an empty text, a short one, exactly one 64-byte block and a large one that ends
// in a partial block.
TEST(Sha256Hex, MatchesSha256sum) {
  std::string large(3 * 1024 * 1024 + 5, '\0');
  std::uint32_t state = 1;
  for (char& c : large) {
    state = state * 1664525U + 1013904223U;
    c = static_cast<char>(state >> 24);
  }
  const test::TempFolder folder;
  for (const std::string& bytes : std::vector<std::string>{"", "abc", std::string(64, 'x'), large}) {
    test::write_file(folder / "input", bytes);
    const test::ProcessResult run = test::run_process({"sha256sum", (folder / "input").string()});
    // If the tool is missing or fails, the test stops here with its output, before its text is
    // taken for a digest.
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(sha256_hex(bytes), run.output.substr(0, 64)) << bytes.size();
  }
}

}  // namespace
}  // namespace quorvel::net
