#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::net {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// True when `text` is exactly `length` ASCII hexadecimal digits, either case (keys, secrets,
// digests as they arrive from outside).
bool is_hex_digits(std::string_view text, std::size_t length);

}  // namespace quorvel::net
