/*
 * Passes file calls through to a real file module and injects faults on the way. Opened files are
 * wrapped in File and opened folders in Folder, which also wraps the files created in it, so they
 * all draw on the byte counts, budgets and flags of one FaultyFiles. Its mutex guards that state
 * and is not held during calls to the real module. The wrappers keep a reference to their owner,
 * so it must outlive them.
 */
#include "support/faulty_files.hpp"

#include <algorithm>

namespace quorvel::test {

namespace {

std::error_code io_error() { return std::make_error_code(std::errc::io_error); }

}  // namespace

// Asks for an allowance before each real read or write, and afterwards counts only the bytes the
// real call reports, so a failed call uses up nothing.
class FaultyFiles::File final : public platform::OpenFile {
 public:
  File(FaultyFiles& owner, std::unique_ptr<platform::OpenFile> real) : owner_(owner), real_(std::move(real)) {}

  std::expected<std::size_t, std::error_code> read(std::span<char> into) override {
    return counted_read(into, [&](std::span<char> part) { return real_->read(part); });
  }
  std::expected<std::size_t, std::error_code> read_at(std::span<char> into, std::uint64_t offset) override {
    // The offset plays no part in the budget: reading the same ten bytes twice costs twenty.
    return counted_read(into, [&](std::span<char> part) { return real_->read_at(part, offset); });
  }
  std::expected<std::size_t, std::error_code> write(std::string_view bytes) override {
    std::size_t allowed = 0;
    {
      std::lock_guard lock(owner_.mutex_);
      allowed = owner_.allowance(owner_.write_budget_, owner_.written_, bytes.size());
    }
    // An empty write passes even when the budget is spent. One that crosses the budget is cut
    // short: with 4 bytes left, a write of 10 stores 4 and succeeds, and the next one fails here.
    if (allowed == 0 && !bytes.empty()) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
    auto written = real_->write(bytes.substr(0, allowed));
    if (written) {
      std::lock_guard lock(owner_.mutex_);
      owner_.written_ += *written;
    }
    return written;
  }
  std::error_code flush() override {
    {
      std::lock_guard lock(owner_.mutex_);
      if (owner_.fail_flushes_) return io_error();
    }
    return real_->flush();
  }
  std::error_code truncate(std::uint64_t length) override { return real_->truncate(length); }
  std::expected<platform::FileInfo, std::error_code> info() override {
    {
      std::lock_guard lock(owner_.mutex_);
      if (owner_.fail_metadata_) return std::unexpected(io_error());
    }
    return real_->info();
  }
  std::error_code close() override { return real_->close(); }

 private:
  // Shared by read and read_at, which pass their real call as real_read; it gets a span already
  // cut to the allowance, so it cannot read past the budget.
  template <typename Read>
  std::expected<std::size_t, std::error_code> counted_read(std::span<char> into, Read&& real_read) {
    std::size_t allowed = 0;
    bool garble = false;
    {
      std::lock_guard lock(owner_.mutex_);
      allowed = owner_.allowance(owner_.read_budget_, owner_.read_, into.size());
      garble = owner_.garble_reads_;
    }
    // A spent budget has to give an error, as a result of 0 bytes would look like the end of the
    // file.
    if (allowed == 0 && !into.empty()) return std::unexpected(io_error());
    auto got = real_read(into.first(allowed));
    if (got) {
      std::lock_guard lock(owner_.mutex_);
      owner_.read_ += *got;
    }
    if (got && garble) {
      // Flipping one bit changes every byte but keeps the length: a becomes A. Only the bytes the
      // real read returned are touched.
      for (char& c : into.first(*got)) c = static_cast<char>(c ^ 0x20);
    }
    return got;
  }

  FaultyFiles& owner_;
  std::unique_ptr<platform::OpenFile> real_;
};

class FaultyFiles::Folder final : public platform::OpenFolder {
 public:
  Folder(FaultyFiles& owner, std::unique_ptr<platform::OpenFolder> real) : owner_(owner), real_(std::move(real)) {}

  std::expected<platform::FileInfo, std::error_code> info() override { return real_->info(); }
  std::expected<std::vector<platform::FolderEntry>, std::error_code> list() override { return real_->list(); }
  std::expected<platform::FileInfo, std::error_code> status(const std::filesystem::path& name) override {
    return real_->status(name);
  }
  std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> open_folder(
      const std::filesystem::path& name) override {
    auto inner = real_->open_folder(name);
    if (!inner) return inner;
    // Inner folders get the same owner, so files created deeper down share the same budgets.
    return std::make_unique<Folder>(owner_, std::move(*inner));
  }
  std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> create_beside(
      const std::filesystem::path& name, platform::FileAccess access, std::filesystem::path& created) override {
    return owner_.wrap(real_->create_beside(name, access, created));
  }
  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return real_->rename(from, to);
  }
  std::error_code remove(const std::filesystem::path& name) override { return real_->remove(name); }
  std::error_code remove_folder(const std::filesystem::path& name) override { return real_->remove_folder(name); }
  void flush() override { real_->flush(); }

 private:
  FaultyFiles& owner_;
  std::unique_ptr<platform::OpenFolder> real_;
};

std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> FaultyFiles::open_folder(
    const std::filesystem::path& folder) {
  auto opened = real_.open_folder(folder);
  if (!opened) return opened;
  return std::make_unique<Folder>(*this, std::move(*opened));
}

void FaultyFiles::fail_reads_after(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // The budget is a running total, not a remainder: after 100 bytes read, a call with 10 sets it
  // to 110, so earlier reads don't use up the new allowance.
  read_budget_ = read_ + bytes;
}

void FaultyFiles::fail_writes_after(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  write_budget_ = written_ + bytes;
}

void FaultyFiles::fail_flushes() {
  std::lock_guard lock(mutex_);
  fail_flushes_ = true;
}

void FaultyFiles::fail_metadata() {
  std::lock_guard lock(mutex_);
  fail_metadata_ = true;
}

void FaultyFiles::garble_reads() {
  std::lock_guard lock(mutex_);
  garble_reads_ = true;
}

void FaultyFiles::before_making_folders(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(mutex_);
  before_making_folder_ = std::move(hook);
}

std::error_code FaultyFiles::create_folder(const std::filesystem::path& folder, platform::FileAccess access) {
  std::function<void(const std::filesystem::path&)> hook;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied and then run without the lock, because std::mutex isn't recursive and a
    // hook that called back into this object would otherwise lock it twice.
    hook = before_making_folder_;
  }
  if (hook) hook(folder);
  return real_.create_folder(folder, access);
}

std::size_t FaultyFiles::bytes_read() const {
  std::lock_guard lock(mutex_);
  return read_;
}

std::size_t FaultyFiles::bytes_written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::size_t FaultyFiles::allowance(const std::optional<std::size_t>& budget, std::size_t used, std::size_t wanted) {
  // Without a budget everything goes through. With a budget of 10 and 7 used, a request for 5 gets
  // 3. The comparison comes first because the unsigned subtraction would wrap if used exceeded the
  // budget.
  return budget ? std::min(wanted, *budget > used ? *budget - used : 0) : wanted;
}

std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> FaultyFiles::wrap(
    std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> opened) {
  // A failed open keeps its own error, as there is no file to wrap.
  if (!opened) return opened;
  return std::make_unique<File>(*this, std::move(*opened));
}

void FaultyFiles::list_also(const std::filesystem::path& folder, platform::FolderEntry entry) {
  std::lock_guard lock(mutex_);
  listed_also_.emplace_back(folder, std::move(entry));
}

std::expected<std::vector<platform::FolderEntry>, std::error_code> FaultyFiles::list_folder(
    const std::filesystem::path& folder) {
  auto entries = real_.list_folder(folder);
  if (!entries) return entries;
  std::lock_guard lock(mutex_);
  for (const auto& [where, entry] : listed_also_) {
    // This compares the paths themselves, not the folders on disk, so list_also must be given the
    // path in the form the listing will use.
    if (where == folder) entries->push_back(entry);
  }
  return entries;
}

std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> FaultyFiles::open_for_reading(
    const std::filesystem::path& path, platform::Links links) {
  return wrap(real_.open_for_reading(path, links));
}

std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> FaultyFiles::open_for_appending(
    const std::filesystem::path& path, platform::FileAccess access) {
  return wrap(real_.open_for_appending(path, access));
}

std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> FaultyFiles::create_beside(
    const std::filesystem::path& target, platform::FileAccess access, std::filesystem::path& created) {
  return wrap(real_.create_beside(target, access, created));
}

std::expected<platform::HeldInstaller, std::error_code> FaultyFiles::write_installer(
    const std::filesystem::path& parent, const std::filesystem::path& name, std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(mutex_);
    const std::size_t allowed = allowance(write_budget_, written_, bytes.size());
    // The part that fits is counted even when the write is refused: with 6 bytes left, an 8-byte
    // installer uses up those 6, fails, and never reaches the real module.
    written_ += allowed;
    if (allowed < bytes.size()) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
  }
  return real_.write_installer(parent, name, bytes);
}

}  // namespace quorvel::test
