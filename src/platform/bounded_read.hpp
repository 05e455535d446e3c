#pragma once
// Reading a small file that someone else may have put in place (the game, an addon, the player):
// it may be a folder, a named pipe, a device or far too large, and none of those may hold us up.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace quorvel::platform {

enum class ReadFailure {
  unavailable,  // missing, not a regular file, or not openable
  too_large,    // more than the cap
  failed,       // a read error part-way
};

// The whole file when it is a regular file (links followed) of at most `cap` bytes. Opened without
// blocking, so a pipe or device in the file's place fails at once instead of waiting for a writer.
std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t cap);

}  // namespace quorvel::platform
