/*
 * Keeps one answer with the stamps of the files it came from, and returns it only while newly
 * taken stamps equal the kept ones.
 */
#include "net/file_memo.hpp"

#include <utility>

namespace quorvel::net {

std::vector<FileStamp> stamp_files(platform::Files& files, std::span<const std::filesystem::path> paths) {
  std::vector<FileStamp> stamps;
  stamps.reserve(paths.size());
  for (const std::filesystem::path& path : paths) {
    FileStamp stamp{path, std::nullopt, {}};
    if (auto info = files.status(path, platform::Links::kFollow)) {
      stamp.info = *info;
    } else {
      // A failed lookup is recorded instead of ending the run, so every path yields one stamp, in
      // order.
      stamp.error = info.error();
    }
    stamps.push_back(std::move(stamp));
  }
  return stamps;
}

std::optional<std::string> FileMemo::find(const std::vector<FileStamp>& stamps) const {
  std::lock_guard lock(mutex_);
  if (!stamps_ || *stamps_ != stamps) return std::nullopt;
  return answer_;
}

void FileMemo::keep(std::vector<FileStamp> stamps, std::string answer) {
  std::lock_guard lock(mutex_);
  stamps_ = std::move(stamps);
  answer_ = std::move(answer);
}

}  // namespace quorvel::net
