#pragma once
// A file module for tests that does what the system's does until it is told to fail: reads or
// writes after a number of bytes, flushes, or the metadata of open files. It reaches the error
// paths that a healthy disk never shows ("Report could not be saved", a failed read-back, a save
// that breaks off halfway).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "platform/installer.hpp"

namespace quorvel::test {

class FaultyFiles final : public platform::Files {
 public:
  explicit FaultyFiles(platform::Files& real = platform::system_files()) : real_(real) {}

  // Once this many bytes have been read through files opened here (read and read_at together),
  // every read fails with an I/O error; a read that crosses the budget first gives the bytes up to it.
  void fail_reads_after(std::size_t bytes);
  // The same for writes, which then fail as on a full disk.
  void fail_writes_after(std::size_t bytes);
  void fail_flushes();
  void fail_metadata();
  // Reads give what the file holds with each byte changed, as a disk that returns wrong data.
  void garble_reads();
  // Listings of `folder` give `entry` after the system's own entries: a name that the system the
  // tests run on cannot hold (Wine keeps names as UTF-8 and refuses a UTF-16 surrogate without its
  // partner, which Windows itself lists).
  void list_also(const std::filesystem::path& folder, platform::FolderEntry entry);

  // Runs `hook` with the folder's path just before each folder is made, where another writer could
  // put something in its place.
  void before_making_folders(std::function<void(const std::filesystem::path&)> hook);

  std::size_t bytes_read() const;
  std::size_t bytes_written() const;

  std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> open_for_reading(const std::filesystem::path& path,
                                                                                      platform::Links links) override;
  std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> open_for_appending(
      const std::filesystem::path& path, platform::FileAccess access) override;
  std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> create_beside(
      const std::filesystem::path& target, platform::FileAccess access, std::filesystem::path& created) override;
  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return real_.rename(from, to);
  }
  std::error_code remove(const std::filesystem::path& path) override { return real_.remove(path); }
  void flush_folder(const std::filesystem::path& folder) override { real_.flush_folder(folder); }
  std::expected<platform::FileInfo, std::error_code> status(const std::filesystem::path& path,
                                                            platform::Links links) override {
    return real_.status(path, links);
  }
  std::expected<std::filesystem::path, std::error_code> canonical(const std::filesystem::path& path) override {
    return real_.canonical(path);
  }
  std::expected<std::vector<platform::FolderEntry>, std::error_code> list_folder(
      const std::filesystem::path& folder) override;
  std::error_code create_folder(const std::filesystem::path& folder, platform::FileAccess access) override;
  // Files made in an open folder fail as those made by path do.
  std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> open_folder(
      const std::filesystem::path& folder) override;
  // Within the write budget the system's installer write; past it, the disk is full.
  std::expected<platform::HeldInstaller, std::error_code> write_installer(const std::filesystem::path& parent,
                                                                          const std::filesystem::path& name,
                                                                          std::span<const std::uint8_t> bytes) override;

 private:
  class File;
  friend class File;
  class Folder;

  // How many of `wanted` bytes may still go through; 0 once the budget is spent.
  static std::size_t allowance(const std::optional<std::size_t>& budget, std::size_t used, std::size_t wanted);
  std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> wrap(
      std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> opened);

  platform::Files& real_;
  mutable std::mutex mutex_;
  std::optional<std::size_t> read_budget_;
  std::optional<std::size_t> write_budget_;
  std::size_t read_ = 0;
  std::size_t written_ = 0;
  bool fail_flushes_ = false;
  bool fail_metadata_ = false;
  bool garble_reads_ = false;
  std::vector<std::pair<std::filesystem::path, platform::FolderEntry>> listed_also_;
  std::function<void(const std::filesystem::path&)> before_making_folder_;
};

}  // namespace quorvel::test
