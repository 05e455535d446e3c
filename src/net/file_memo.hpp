#pragma once
// An answer worked out from files, kept for as long as those files stay as they were: the same
// paths, each with the same kind, size, modification time, device and inode (or still missing).
// A file rewritten in place changes its time or size; one replaced by a rename changes its inode.

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file.hpp"

namespace quorvel::net {

// What the system says about one path at one moment: its metadata, or why there was none.
struct FileStamp {
  std::filesystem::path path;
  std::optional<platform::FileInfo> info;
  std::error_code error;

  bool operator==(const FileStamp&) const = default;
};

// The stamps of the paths, in their order, links followed.
std::vector<FileStamp> stamp_files(platform::Files& files, std::span<const std::filesystem::path> paths);

// One kept answer; safe from every thread.
class FileMemo {
 public:
  // The kept answer when it was worked out from files stamped exactly so.
  std::optional<std::string> find(const std::vector<FileStamp>& stamps) const;
  // Keeps the answer in place of the one before.
  void keep(std::vector<FileStamp> stamps, std::string answer);

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<FileStamp>> stamps_;
  std::string answer_;
};

}  // namespace quorvel::net
