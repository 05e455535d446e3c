#pragma once
// The system's own tools as an independent reader of what the program compresses.

#include <string>

namespace quorvel::test {

// The plain chunk of a combat-log part's gzip-then-Base64 text, decoded by the system's `base64 -d`
// and `gzip -dc`; the gzip header (no name, time 0, OS unknown) is checked on the way.
std::string decode_part_with_system_tools(const std::string& base64);

}  // namespace quorvel::test
