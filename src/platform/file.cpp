#include "platform/file.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <random>
#include <type_traits>

#include "collection/ascii.hpp"
#include "platform/installer.hpp"

namespace quorvel::platform {

namespace {

constexpr std::size_t kSmallestChunk = 4096;
constexpr std::size_t kFirstChunk = std::size_t{64} << 10;
constexpr std::size_t kLargestChunk = std::size_t{4} << 20;

std::unexpected<ReadError> read_error(ReadFailure kind, std::error_code code = {}) {
  return std::unexpected(ReadError{kind, code});
}

std::unexpected<ReadError> open_error(std::error_code code, Links links) {
  if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
    return read_error(ReadFailure::kMissing, code);
  }
  // A link where links are refused, or a socket, which cannot be opened as a file. Where links are
  // followed, too many of them is a loop: the path leads to no file at all.
  const bool refused_link = code == std::errc::too_many_symbolic_link_levels && links == Links::kRefuse;
  if (refused_link || code == std::errc::no_such_device_or_address) return read_error(ReadFailure::kNotRegular, code);
  return read_error(ReadFailure::kOpenFailed, code);
}

// A name's own characters, which are wide on Windows.
using NameChar = std::filesystem::path::value_type;

bool is_letter_or_digit(NameChar c) {
  const auto code = static_cast<std::make_unsigned_t<NameChar>>(c);
  if (code > 0x7F) return false;
  const char ascii = static_cast<char>(code);
  return collection::is_ascii_letter(ascii) || collection::is_ascii_digit(ascii);
}

// Up to `limit` bytes of the file into `out` (a std::string or a byte vector).
template <typename Buffer>
std::expected<void, ReadError> read_prefix_into(Files& files, const std::filesystem::path& path, std::size_t limit,
                                                Links links, Buffer& out) {
  out.clear();
  auto file = files.open_regular(path, links);
  if (!file) return std::unexpected(file.error());
  auto info = (*file)->info();
  if (!info) return read_error(ReadFailure::kOpenFailed, info.error());

  // The size is only a hint: the file may grow or shrink while it is read. One byte more than the
  // hint is reserved, and reads stay within the room reserved while there is some, so that a file
  // of the hinted size, its end included, is read without moving the text into a larger buffer.
  const std::size_t hint = static_cast<std::size_t>(std::min<std::uint64_t>(info->size, limit));
  out.reserve(hint < limit ? hint + 1 : hint);
  std::size_t chunk = std::clamp(hint + 1, kSmallestChunk, kFirstChunk);
  while (out.size() < limit) {
    const std::size_t had = out.size();
    std::size_t want = std::min(chunk, limit - had);
    if (out.capacity() > had) want = std::min(want, out.capacity() - had);
    out.resize(had + want);
    auto got = (*file)->read(std::span<char>(reinterpret_cast<char*>(out.data()) + had, want));
    if (!got) {
      out.resize(had);
      return read_error(ReadFailure::kReadFailed, got.error());
    }
    out.resize(had + *got);
    if (*got == 0) break;
    if (*got == want) chunk = std::min(chunk * 2, kLargestChunk);
  }
  return {};
}

std::error_code read_exact_at(OpenFile& file, std::string& out, std::size_t count, std::uint64_t offset) {
  out.assign(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    auto got = file.read_at(std::span<char>(out.data() + done, count - done), offset + done);
    if (!got) return got.error();
    if (*got == 0) return std::make_error_code(std::errc::io_error);  // the file ended first
    done += *got;
  }
  return {};
}

// Removing what is already gone is no failure.
std::error_code gone_is_done(std::error_code error) {
  return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
}

// How opening a folder without following links fails when a link or a file stands there.
bool is_not_a_folder(std::error_code error) {
  return error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory;
}

// Removes everything in the open folder, entering each folder in it through the folder above, so
// that an entry swapped for a link after the listing is removed as a link, never followed.
std::error_code empty_folder(OpenFolder& folder) {
  auto entries = folder.list();
  if (!entries) return entries.error();
  for (const FolderEntry& entry : *entries) {
    if (entry.info.kind == FileKind::kFolder) {
      auto inner = folder.open_folder(entry.name);
      if (inner) {
        if (const std::error_code error = empty_folder(**inner)) return error;
        inner->reset();
        if (const std::error_code error = gone_is_done(folder.remove_folder(entry.name))) return error;
        continue;
      }
      if (!is_not_a_folder(inner.error())) {
        if (const std::error_code error = gone_is_done(inner.error())) return error;
        continue;
      }
    }
    if (const std::error_code error = gone_is_done(folder.remove(entry.name))) return error;
  }
  return {};
}

// The steps of a whole replacement once its new file is made: write every byte, flush, close,
// rename it over the target; on any failure the new file is removed.
template <typename Rename, typename Remove>
std::error_code write_and_rename(std::unique_ptr<OpenFile> file, std::string_view bytes, Rename rename,
                                 Remove remove_new) {
  std::error_code error = write_all(*file, bytes);
  if (!error) error = file->flush();
  if (const std::error_code closed = file->close(); !error) error = closed;
  file.reset();
  if (!error) error = rename();
  if (error) remove_new();
  return error;
}

}  // namespace

std::error_code write_all(OpenFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = file.write(bytes);
    if (!written) return written.error();
    if (*written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(*written);
  }
  return {};
}

std::expected<std::unique_ptr<OpenFile>, ReadError> Files::open_regular(const std::filesystem::path& path,
                                                                        Links links) {
  // Looked at before opening, so that a device or a pipe is never opened at all; the open file is
  // checked again, since the path may change in between.
  auto before = status(path, links);
  if (!before) return open_error(before.error(), links);
  if (before->kind != FileKind::kRegular) return read_error(ReadFailure::kNotRegular);

  auto file = open_for_reading(path, links);
  if (!file) return open_error(file.error(), links);
  auto info = (*file)->info();
  if (!info) return read_error(ReadFailure::kOpenFailed, info.error());
  if (info->kind != FileKind::kRegular) return read_error(ReadFailure::kNotRegular);
  return std::move(*file);
}

std::expected<std::string, ReadError> Files::read_prefix(const std::filesystem::path& path, std::size_t limit,
                                                         Links links) {
  std::string out;
  if (auto read = read_prefix_into(*this, path, limit, links, out); !read) return std::unexpected(read.error());
  return out;
}

std::expected<std::vector<std::uint8_t>, ReadError> Files::read_prefix_bytes(const std::filesystem::path& path,
                                                                             std::size_t limit, Links links) {
  std::vector<std::uint8_t> out;
  if (auto read = read_prefix_into(*this, path, limit, links, out); !read) return std::unexpected(read.error());
  return out;
}

std::expected<std::string, ReadError> Files::read_whole(const std::filesystem::path& path, std::size_t max_bytes,
                                                        Links links) {
  const std::size_t limit = max_bytes == static_cast<std::size_t>(-1) ? max_bytes : max_bytes + 1;
  auto text = read_prefix(path, limit, links);
  if (text && text->size() > max_bytes) return read_error(ReadFailure::kTooLarge);
  return text;
}

std::error_code Files::create_folders(const std::filesystem::path& folder, Links links, FileAccess access) {
  auto found = status(folder, links);
  if (!found && found.error() == std::errc::no_such_file_or_directory) {
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
      if (const std::error_code above = create_folders(parent, Links::kFollow)) return above;
    }
    // Another writer may make it first; what is there afterwards decides.
    if (const std::error_code made = create_folder(folder, access); made && made != std::errc::file_exists) return made;
    found = status(folder, links);
  }
  if (!found) return found.error();
  if (found->kind == FileKind::kLink) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  if (found->kind != FileKind::kFolder) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

bool Files::exists_as_anything(const std::filesystem::path& path) { return status(path, Links::kRefuse).has_value(); }

bool Files::is_folder(const std::filesystem::path& path, Links links) {
  auto found = status(path, links);
  return found && found->kind == FileKind::kFolder;
}

std::error_code Files::remove_tree(const std::filesystem::path& path) {
  auto found = status(path, Links::kRefuse);
  if (!found) return gone_is_done(found.error());
  if (found->kind != FileKind::kFolder) return gone_is_done(remove(path));
  auto folder = open_folder(path);
  // Something else stands there by now: it goes as itself.
  if (!folder && is_not_a_folder(folder.error())) return gone_is_done(remove(path));
  if (!folder) return gone_is_done(folder.error());
  if (const std::error_code inner = empty_folder(**folder)) return inner;
  folder->reset();
  return gone_is_done(remove_folder(path));
}

std::expected<void, std::error_code> Files::replace_whole(const std::filesystem::path& target, std::string_view bytes,
                                                          FileAccess access) {
  std::filesystem::path temporary;
  auto file = create_beside(target, access, temporary);
  if (!file) return std::unexpected(file.error());
  if (const std::error_code error = write_and_rename(
          std::move(*file), bytes, [&] { return rename(temporary, target); }, [&] { remove(temporary); })) {
    return std::unexpected(error);
  }
  // A folder that cannot be flushed does not undo a rename that has already happened.
  flush_folder(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
  return {};
}

std::expected<void, std::error_code> Files::replace_whole_in(OpenFolder& folder, const std::filesystem::path& name,
                                                             std::string_view bytes, FileAccess access) {
  std::filesystem::path temporary;
  auto file = folder.create_beside(name, access, temporary);
  if (!file) return std::unexpected(file.error());
  if (const std::error_code error = write_and_rename(
          std::move(*file), bytes, [&] { return folder.rename(temporary, name); }, [&] { folder.remove(temporary); })) {
    return std::unexpected(error);
  }
  folder.flush();
  return {};
}

std::filesystem::path temporary_pattern(const std::filesystem::path& target) {
  // A hidden name, so that a listing of the folder does not show a half-written file. Built from
  // the name's own characters, which need no conversion to be joined.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::filesystem::path::string_type name = std::filesystem::path(".").native();
  name.append(target.filename().native()).append(std::filesystem::path(".XXXXXX").native());
  return folder / name;
}

std::filesystem::path temporary_name(const std::filesystem::path& target) {
  static constexpr std::string_view kCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random(std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32));
  std::uniform_int_distribution<std::size_t> pick(0, kCharacters.size() - 1);
  const std::filesystem::path pattern = temporary_pattern(target);
  std::filesystem::path::string_type name = pattern.filename().native();
  for (std::size_t i = name.size() - 6; i < name.size(); ++i) name[i] = NameChar(kCharacters[pick(random)]);
  return pattern.parent_path() / name;
}

void Files::remove_leftovers_of(const std::filesystem::path& target) {
  using Name = std::filesystem::path::string_type;
  const std::filesystem::path pattern = temporary_pattern(target);
  const Name pattern_name = pattern.filename().native();
  const std::size_t unique = pattern_name.size() - pattern_name.find_last_not_of(NameChar('X')) - 1;
  const Name stem = pattern_name.substr(0, pattern_name.size() - unique);
  auto entries = list_folder(pattern.parent_path());
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    const Name& name = entry.name.native();
    if (entry.info.kind != FileKind::kRegular || name.size() != pattern_name.size() || !name.starts_with(stem)) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(), is_letter_or_digit)) continue;
    remove(pattern.parent_path() / entry.name);
  }
}

std::expected<void, AppendError> Files::append_and_read_back(const std::filesystem::path& path, std::string_view bytes,
                                                             FileAccess access) {
  auto fail = [](AppendFailure step, std::error_code code) { return std::unexpected(AppendError{step, code}); };
  auto file = open_for_appending(path, access);
  if (!file) return fail(AppendFailure::kOpen, file.error());
  auto info = (*file)->info();
  if (!info) return fail(AppendFailure::kMetadata, info.error());
  if (info->kind != FileKind::kRegular) return fail(AppendFailure::kOpen, std::make_error_code(std::errc::invalid_argument));
  const std::uint64_t length = info->size;

  if (std::error_code error = write_all(**file, bytes)) {
    // A full disk stops a line part way; left there, the next line would be glued onto it. An
    // append by another writer in between would be cut as well: callers keep to one at a time.
    if (!(*file)->truncate(length)) (*file)->flush();
    return fail(AppendFailure::kWrite, error);
  }
  if (std::error_code error = (*file)->flush()) return fail(AppendFailure::kWrite, error);

  std::string back;
  if (auto read = read_exact_at(**file, back, bytes.size(), length)) return fail(AppendFailure::kReadBack, read);
  if (back != bytes) return fail(AppendFailure::kMismatch, {});
  return {};
}

std::expected<HeldInstaller, std::error_code> Files::write_installer(const std::filesystem::path& parent,
                                                                    const std::filesystem::path& name,
                                                                    std::span<const std::uint8_t> bytes) {
  return HeldInstaller::write(parent, name, bytes);
}

bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (out->empty() && std::next(out) == outer.end()) break;  // a trailing separator
    if (in == inner.end() || *in != *out) return false;
  }
  return true;
}

}  // namespace quorvel::platform
