#include "app/report_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

#include "net/json_text.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/marked_lock.hpp"
#include "platform/path_text.hpp"

namespace quorvel::app {

namespace {

using collection::Json;

// The one process-wide report writer lock; it guards nothing but the order of writers.
platform::MarkedLock<int>& report_writer_lock() {
  static platform::MarkedLock<int> lock;
  return lock;
}

bool is_operation(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text == "addon" || text == "load" || text == "preview" || text == "upload";
}

using platform::FileGuard;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool read_exact_at(int fd, std::string& out, std::size_t count, off_t offset) {
  out.assign(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, out.data() + done, count - done, offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;  // the file ended first
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Steps from opening the file to the read-back, run while the report writer lock is held.
std::expected<void, std::string> append_line(const std::filesystem::path& file, const Json& record) {
  FileGuard fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(std::string("Report file could not be opened"));

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(std::string("Report file metadata is unavailable"));
  const off_t length = info.st_size;

  std::string line;
  try {
    line = record.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::unexpected(std::string("Report could not be encoded"));
  }
  line.push_back('\n');

  if (!write_all(fd.get(), line) || ::fsync(fd.get()) != 0) {
    return std::unexpected(std::string("Report could not be saved"));
  }

  std::string back;
  if (!read_exact_at(fd.get(), back, line.size(), length)) {
    return std::unexpected(std::string("Report read-back failed"));
  }
  if (back != line) return std::unexpected(std::string("Report read-back did not match"));
  return {};
}

}  // namespace

bool has_raw_report_fields(const Json& result, std::span<const std::string_view> allowed) {
  if (!result.is_object()) return false;
  for (const auto& [key, value] : result.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return true;
    if (value.is_array() || value.is_object()) return true;
  }
  return false;
}

std::expected<std::string, std::string> save_report(std::string_view report, const platform::AppHandle* app,
                                                    std::chrono::system_clock::time_point now) {
  if (report.size() > kMaxReportBytes) return std::unexpected(std::string("Report exceeds 16 KiB"));

  auto parsed = net::read_json(report);
  if (!parsed) return std::unexpected(std::string("Report is invalid"));
  Json record = std::move(*parsed);

  if (!record.is_object()) return std::unexpected(std::string("Report must be an object"));
  for (const auto& [key, value] : record.items()) {
    if (key != "operation" && key != "result" && key != "error") {
      return std::unexpected(std::string("Report fields are unsupported"));
    }
  }
  const Json* operation = net::find_member(record, "operation");
  if (operation == nullptr || !is_operation(*operation)) {
    return std::unexpected(std::string("Report fields are unsupported"));
  }
  if (const Json* result = net::find_member(record, "result"); result != nullptr) {
    if (!result->is_object()) return std::unexpected(std::string("Report result must be an object"));
    if (has_raw_report_fields(*result, kReportFieldNames)) {
      return std::unexpected(std::string("Raw records must not enter the report log"));
    }
  }
  if (const Json* error = net::find_member(record, "error"); error != nullptr) {
    if (!error->is_string() || error->get_ref<const std::string&>().size() > kMaxReportErrorBytes) {
      return std::unexpected(std::string("Report error is invalid"));
    }
  }

  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) return std::unexpected(std::string("Report clock is unavailable"));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  record["saved_at_unix_ms"] = static_cast<std::uint64_t>(seconds.count()) * 1000U +
                               static_cast<std::uint64_t>(nanos.count()) / 1000000U;

  const std::optional<std::filesystem::path> folder = app != nullptr ? app->local_data_dir() : std::nullopt;
  if (!folder) return std::unexpected(std::string("Report directory is unavailable"));
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected(std::string("Report directory could not be created"));

  const std::filesystem::path file = *folder / kReportFileName;
  std::expected<void, std::string> outcome;
  if (!report_writer_lock().with([&](int&) { outcome = append_line(file, record); })) {
    return std::unexpected(std::string("Report writer is unavailable"));
  }
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return platform::path_text(file);
}

}  // namespace quorvel::app
