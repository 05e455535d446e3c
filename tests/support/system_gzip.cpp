/*
 * Puts the text into a scratch folder, runs `base64 -d` and then `gzip -dc` on files there, and
 * returns what the second tool prints.
 */
#include "support/system_gzip.hpp"

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/scratch.hpp"

namespace quorvel::test {

std::string decode_part_with_system_tools(const std::string& base64) {
  const TempFolder folder;
  write_file(folder / "part.b64", base64);
  const ProcessResult decoded = run_process({"base64", "-d", tool_path(folder / "part.b64")});
  // A failed expectation is reported with the tool's output, and the steps after it still run.
  EXPECT_EQ(decoded.exit_code, 0) << decoded.output;
  // ID1 ID2, DEFLATE, no flags, time 0, extra flags 0, OS 255.
  EXPECT_EQ(decoded.output.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  write_file(folder / "part.gz", decoded.output);
  const ProcessResult inflated = run_process({"gzip", "-dc", tool_path(folder / "part.gz")});
  EXPECT_EQ(inflated.exit_code, 0) << inflated.output;
  return inflated.output;
}

}  // namespace quorvel::test
