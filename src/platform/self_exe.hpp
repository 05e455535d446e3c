#pragma once
// The running program's own file, for the self-update: where it is, replacing it whole with a new
// build, and starting the new build in place of the running process.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace quorvel::platform {

// The name under which this build's packages are published in the update manifest.
#if defined(__linux__) && defined(__x86_64__)
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
inline constexpr std::string_view kUpdatePlatform = "linux-aarch64";
#elif defined(_WIN32) && defined(__x86_64__)
inline constexpr std::string_view kUpdatePlatform = "windows-x86_64";
#else
#error "no update platform name for this target"
#endif

// The running program's file (through /proc/self/exe, or the module's file name on Windows), or the
// error; a file that has already been replaced or removed counts as an error.
std::expected<std::filesystem::path, std::error_code> running_program_path();

// Writes the bytes to a new file beside the target (under the file module's temporary_pattern),
// gives it the target's permissions (and at least read and execute for its owner), flushes it to
// disk, renames it over `target` and flushes the folder. On failure the new file is removed and
// `target` is left as it was.
std::error_code replace_program_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Replaces the running process with `program`, given the same arguments the process was started
// with and the same environment (on Windows: starts it with this process's command line, then ends
// this process with 0). Returns only when that failed.
std::error_code restart_as(const std::filesystem::path& program);

}  // namespace quorvel::platform
