// The SHA-256 helper against the system's sha256sum, and the check of hexadecimal texts from outside.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/digest.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

namespace quorvel::net {
namespace {

TEST(Sha256Hex, MatchesSha256sum) {
  // SHA-256 works on blocks of 64 bytes. 3 MiB is a whole number of blocks, so the 5 extra bytes
  // leave a partial one at the end.
  std::string large(3 * 1024 * 1024 + 5, '\0');
  std::uint32_t state = 1;
  for (char& c : large) {
    // Unsigned arithmetic wraps at 32 bits, and the fixed start value gives the same bytes on each
    // run. The top byte is taken because the low bits of such a generator repeat after short
    // periods.
    state = state * 1664525U + 1013904223U;
    c = static_cast<char>(state >> 24);
  }
  const test::TempFolder folder;
  for (const std::string& bytes : std::vector<std::string>{"", "abc", std::string(64, 'x'), large}) {
    test::write_file(folder / "input", bytes);
    const test::ProcessResult run = test::run_process({"sha256sum", (folder / "input").string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // sha256sum prints 64 hexadecimal digits before the file name, and those digits are compared.
    EXPECT_EQ(sha256_hex(bytes), run.output.substr(0, 64)) << bytes.size();
  }
}

TEST(IsHexDigits, ExactLengthOfAsciiHexInEitherCase) {
  const struct {
    std::string text;
    std::size_t length;
    bool hex;
  } cases[] = {
      {"0123456789abcdefABCDEF", 22, true},
      {std::string(64, 'F'), 64, true},
      {"", 0, true},
      {std::string(63, 'a'), 64, false},
      {std::string(65, 'a'), 64, false},
      {"abcg", 4, false},
      {"ab c", 4, false},
      {"0x12", 4, false},
      {std::string("ab\0c", 4), 4, false},
      {"\xef\xbc\x91\x32", 4, false},  // a full-width digit is not an ASCII one
  };
  for (const auto& row : cases) EXPECT_EQ(is_hex_digits(row.text, row.length), row.hex) << row.text;
}

}  // namespace
}  // namespace quorvel::net
