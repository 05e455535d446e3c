#pragma once
// Standard Base64 (RFC 4648 alphabet with '+' and '/', '=' padding), the one codec of the library.

#include <optional>
#include <string>
#include <string_view>

#include "collection/bytes.hpp"

namespace quorvel::collection {

// Strict decoding: a multiple of four characters, nothing but the alphabet and one or two final
// '=', the unused bits of the last character zero. Replaces the content of `out`; false (with `out`
// unspecified) for any other text.
bool decode_base64_into(std::string_view text, ByteString& out);

std::optional<ByteString> decode_base64(std::string_view text);

// Padded standard Base64 of `bytes`; empty for no bytes.
std::string encode_base64(ByteView bytes);

}  // namespace quorvel::collection
