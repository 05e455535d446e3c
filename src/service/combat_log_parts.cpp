/*
 * Stores parts in the order they are added, each body either in memory or as a byte range of one
 * temporary file. add makes that choice and take_body undoes it, so callers see only an index. The
 * file is created by the first part that does not fit and belongs to the SpillFile, whose
 * destruction removes it.
 */
#include "service/combat_log_parts.hpp"

namespace quorvel::service {

// The temporary file: written at its end, read back at any offset, removed when dropped (also when
// the command fails half-way), so that no part of a log outlives its upload.
struct CombatLogPartStore::SpillFile {
  SpillFile(platform::Files& owner, std::filesystem::path created, std::unique_ptr<platform::OpenFile> opened)
      : files(owner), path(std::move(created)), writer(std::move(opened)) {}
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile() {
    // Both handles are closed before the removal, since some platforms refuse to delete an open
    // file.
    writer.reset();
    reader.reset();
    files.remove(path);
  }

  platform::Files& files;
  std::filesystem::path path;
  std::unique_ptr<platform::OpenFile> writer;
  std::unique_ptr<platform::OpenFile> reader;
  // Bytes written in full so far, which is also the offset of the next part.
  std::uint64_t size = 0;
};

CombatLogPartStore::CombatLogPartStore(platform::Files& files, std::filesystem::path folder, std::size_t memory_bound)
    : files_(&files), folder_(std::move(folder)), memory_bound_(memory_bound) {}

// Defaulted here because SpillFile is a complete type only in this file, and unique_ptr needs that
// to destroy it.
CombatLogPartStore::CombatLogPartStore(CombatLogPartStore&&) noexcept = default;
CombatLogPartStore& CombatLogPartStore::operator=(CombatLogPartStore&&) noexcept = default;
CombatLogPartStore::~CombatLogPartStore() = default;

std::expected<void, std::string> CombatLogPartStore::add(std::string digest, std::string body) {
  Part part;
  part.digest = std::move(digest);
  // Judged for each part on its own: with a bound of 32 MiB and 30 held, a 5 MiB part goes to the
  // file, yet a later 2 MiB part stays in memory.
  if (in_memory_ + body.size() <= memory_bound_) {
    in_memory_ += body.size();
    part.body = std::move(body);
  } else if (auto kept = spill(part, body); !kept) {
    return kept;
  }
  parts_.push_back(std::move(part));
  return {};
}

std::expected<void, std::string> CombatLogPartStore::spill(Part& part, std::string_view body) {
  const auto fail = [] { return std::unexpected(std::string(kCombatLogNotHeld)); };
  if (!spill_) {
    std::filesystem::path created;
    auto writer = files_->create_beside(folder_ / kCombatLogSpillName, platform::FileAccess::kOwnerOnly, created);
    if (!writer) return fail();
    spill_ = std::make_unique<SpillFile>(*files_, std::move(created), std::move(*writer));
  }
  if (!spill_->writer) return fail();  // an earlier write failed part-way
  // A true result is an error. The file may then end in a partial body, so the writer is dropped
  // and later spills fail, while earlier parts remain readable.
  if (platform::write_all(*spill_->writer, body)) {
    spill_->writer.reset();
    return fail();
  }
  part.in_file = true;
  part.offset = spill_->size;
  part.length = body.size();
  spill_->size += body.size();
  return {};
}

std::expected<std::string, std::string> CombatLogPartStore::take_body(std::size_t index) {
  Part& part = parts_.at(index);
  if (!part.in_file) {
    // Taking a body frees its share of the bound for parts added later. The entry itself stays, so
    // indexes do not shift.
    in_memory_ -= part.body.size();
    return std::move(part.body);
  }
  const auto fail = [] { return std::unexpected(std::string(kCombatLogNotHeld)); };
  if (!spill_->reader) {
    auto reader = files_->open_for_reading(spill_->path, platform::Links::kRefuse);
    if (!reader) return fail();
    spill_->reader = std::move(*reader);
  }
  std::string out(part.length, '\0');
  std::size_t done = 0;
  while (done < part.length) {
    auto got = spill_->reader->read_at(std::span<char>(out.data() + done, part.length - done), part.offset + done);
    // A read may return less than asked, hence the loop; zero bytes means the file ended before
    // the part did.
    if (!got || *got == 0) return fail();
    done += *got;
  }
  return out;
}

void CombatLogPartStore::clear() {
  parts_.clear();
  in_memory_ = 0;
  spill_.reset();
}

std::filesystem::path CombatLogPartStore::spill_path() const { return spill_ ? spill_->path : std::filesystem::path(); }

}  // namespace quorvel::service
