#include "app/report_log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "net/json_text.hpp"
#include "platform/file.hpp"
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

std::string_view append_failure_message(platform::AppendFailure step) {
  switch (step) {
    case platform::AppendFailure::kOpen: return "Report file could not be opened";
    case platform::AppendFailure::kMetadata: return "Report file metadata is unavailable";
    case platform::AppendFailure::kWrite: return "Report could not be saved";
    case platform::AppendFailure::kReadBack: return "Report read-back failed";
    case platform::AppendFailure::kMismatch: return "Report read-back did not match";
  }
  return "Report could not be saved";
}

// Whether the log's last line lacks its line feed, as when the program was killed in the middle of
// an append: a record written straight after it would share its line and be lost with it. Only the
// last byte is read. An end that cannot be read counts as such a line: an empty line costs a reader
// nothing, a record glued to a fragment costs the record.
bool ends_inside_a_line(platform::Files& files, const std::filesystem::path& log) {
  auto file = files.open_regular(log, platform::Links::kRefuse);
  if (!file) return file.error().kind != platform::ReadFailure::kMissing;
  auto info = (*file)->info();
  if (!info) return true;
  if (info->size == 0) return false;
  char last = '\0';
  auto read = (*file)->read_at(std::span<char>(&last, 1), info->size - 1);
  return !read || *read != 1 || last != '\n';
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

std::expected<std::string, std::string> save_report(const net::CommandContext& context, std::string_view report) {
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
  const Json* operation = collection::find_member(record, "operation");
  if (operation == nullptr || !is_operation(*operation)) {
    return std::unexpected(std::string("Report fields are unsupported"));
  }
  if (const Json* result = collection::find_member(record, "result"); result != nullptr) {
    if (!result->is_object()) return std::unexpected(std::string("Report result must be an object"));
    if (has_raw_report_fields(*result, kReportFieldNames)) {
      return std::unexpected(std::string("Raw records must not enter the report log"));
    }
  }
  if (const Json* error = collection::find_member(record, "error"); error != nullptr) {
    if (!error->is_string() || error->get_ref<const std::string&>().size() > kMaxReportErrorBytes) {
      return std::unexpected(std::string("Report error is invalid"));
    }
  }

  const auto since_epoch = context.clock().time_since_epoch();
  if (since_epoch.count() < 0) return std::unexpected(std::string("Report clock is unavailable"));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  record["saved_at_unix_ms"] = static_cast<std::uint64_t>(seconds.count()) * 1000U +
                               static_cast<std::uint64_t>(nanos.count()) / 1000000U;

  platform::Files& files = *context.files;
  const std::optional<std::filesystem::path> folder = context.app_data_folder();
  if (!folder) return std::unexpected(std::string("Report directory is unavailable"));
  if (files.create_folders(*folder, platform::Links::kFollow, platform::FileAccess::kOwnerOnly)) return std::unexpected(std::string("Report directory could not be created"));

  // Encoded ahead of the file steps: a record parsed from JSON text and stamped with an integer
  // always encodes, so this cannot change which failure a caller sees.
  std::string line;
  try {
    line = record.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::unexpected(std::string("Report could not be encoded"));
  }
  line.push_back('\n');

  const std::filesystem::path file = *folder / kReportFileName;
  std::expected<void, platform::AppendError> outcome;
  if (!report_writer_lock().with([&](int&) {
        // The line feed goes out in the same append as the record, so that it is read back with it.
        if (ends_inside_a_line(files, file)) line.insert(line.begin(), '\n');
        outcome = files.append_and_read_back(file, line, platform::FileAccess::kOwnerOnly);
      })) {
    return std::unexpected(std::string("Report writer is unavailable"));
  }
  if (!outcome) return std::unexpected(std::string(append_failure_message(outcome.error().step)));
  return platform::path_text(file);
}

}  // namespace quorvel::app
