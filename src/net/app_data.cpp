#include "net/app_data.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "collection/lib.hpp"

namespace quorvel::net {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the UTF-8 sequence starting with `lead` (the text is known to be valid).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1: return byte(0);
    case 2: return (char32_t{byte(0)} & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    case 3: return (char32_t{byte(0)} & 0x0Fu) << 12 | (char32_t{byte(1)} & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    default:
      return (char32_t{byte(0)} & 0x07u) << 18 | (char32_t{byte(1)} & 0x3Fu) << 12 |
             (char32_t{byte(2)} & 0x3Fu) << 6 | (byte(3) & 0x3Fu);
  }
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = sequence_length(static_cast<unsigned char>(text[begin]));
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode_at(text, start, end - start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::expected<std::filesystem::path, std::string> upload_key_path(const platform::AppHandle& app) {
  auto folder = app.local_data_dir();
  if (!folder) return std::unexpected("App data folder is unavailable");
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error || !std::filesystem::is_directory(*folder, error)) {
    return std::unexpected("App data folder could not be created");
  }
  // The folder holds the upload key: only its owner may enter it. A folder we may not change
  // (someone else's) is left as it is; the key file is private on its own.
  auto status = std::filesystem::status(*folder, error);
  if (!error && status.permissions() != std::filesystem::perms::owner_all) {
    std::filesystem::permissions(*folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
  }
  return *folder / "upload-key";
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the file with mode 0600 and fails rather than reuse an existing name.
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::unexpected(std::generic_category().message(errno));
  auto fail = [&](int code) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(std::generic_category().message(code));
  };
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    fd = -1;
    return fail(errno);
  }
  fd = -1;
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> read_saved_sign_in(const platform::AppHandle& app) {
  auto path = upload_key_path(app);
  if (!path) return std::unexpected(path.error());

  // Plain system calls: a stream would throw on a read error (a folder in the file's place).
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected("The saved sign-in could not be read");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::unexpected("The saved sign-in could not be read");
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!collection::is_valid_utf8(text)) return std::unexpected("The saved sign-in could not be read");
  std::string_view key = trim_unicode_whitespace(text);
  if (key.size() != 64) return std::nullopt;
  for (char c : key) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  return std::string(key);
}

}  // namespace quorvel::net
