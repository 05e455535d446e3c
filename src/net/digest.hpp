#pragma once

#include <string>
#include <string_view>

namespace quorvel::net {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace quorvel::net
