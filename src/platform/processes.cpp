#include "platform/processes.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

#include "collection/utf8.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"

namespace quorvel::platform {

namespace {

// comm holds at most 16 bytes; argv[0] is cut at the longest path the system allows, so a long
// command line costs no more than that.
constexpr std::size_t kMaxComm = 64;
constexpr std::size_t kMaxArgv0 = 4096 + 256;

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  auto bytes = system_files().read_prefix(path, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Folder names are wide on Windows.
template <typename Text>
bool is_process_id(const Text& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void add_names_of(const std::filesystem::path& process, std::vector<std::string>& names) {
  if (auto comm = read_small_file(process / "comm", kMaxComm)) {
    std::string_view name(*comm);
    if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
  }
  if (auto cmdline = read_small_file(process / "cmdline", kMaxArgv0)) {
    std::string_view argv0(*cmdline);
    argv0 = argv0.substr(0, argv0.find('\0'));
    const auto slash = argv0.find_last_of("/\\");
    if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
    if (!argv0.empty()) names.emplace_back(argv0);
  }
}

}  // namespace

std::vector<std::string> running_image_names_in(const std::filesystem::path& proc_root) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(proc_root, error);
  if (error) return names;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const auto& process = entries->path();
    if (!is_process_id(process.filename().native())) continue;
    add_names_of(process, names);
  }
  return names;
}

std::vector<std::string> image_names_in_process_list(std::string_view output) {
  const std::string text = collection::lossy_utf8(output);
  std::vector<std::string> values;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find('"', at);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string::npos) break;
    values.emplace_back(text, open + 1, close - open - 1);
    // A closing quote opens the next value too: quotes are not paired, so a stray one before a
    // row, or a doubled one around a name, cannot hide the name behind it.
    at = close;
  }
  return values;
}

}  // namespace quorvel::platform
