#pragma once
// Size limits that more than one part of the program applies to the same data.

#include <cstddef>

namespace quorvel::collection {

// The largest collector save: read, parsed and uploaded up to this many bytes, refused beyond.
inline constexpr std::size_t kMaxSaveBytes = 4194304;

}  // namespace quorvel::collection
