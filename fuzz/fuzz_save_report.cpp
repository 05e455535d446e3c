// The report log's record text from the page: any text is refused with one of the log's messages
// or encoded for the file. The file steps, making the folder first, fail here on purpose, so nothing
// reaches the disk.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "app/report_log.hpp"
#include "net/command_context.hpp"
#include "platform/file.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::platform::FileAccess;
using quorvel::platform::FileInfo;
using quorvel::platform::FolderEntry;
using quorvel::platform::Links;
using quorvel::platform::OpenFile;

std::error_code refused() { return std::make_error_code(std::errc::read_only_file_system); }

// A disk on which nothing can be opened.
class NoDisk final : public quorvel::platform::Files {
 public:
  std::expected<std::unique_ptr<OpenFile>, std::error_code> open_for_reading(const fs::path&, Links) override {
    return std::unexpected(refused());
  }
  std::expected<std::unique_ptr<OpenFile>, std::error_code> open_for_appending(const fs::path&, FileAccess) override {
    return std::unexpected(refused());
  }
  std::expected<std::unique_ptr<OpenFile>, std::error_code> create_beside(const fs::path&, FileAccess,
                                                                         fs::path&) override {
    return std::unexpected(refused());
  }
  std::error_code rename(const fs::path&, const fs::path&) override { return refused(); }
  std::error_code remove(const fs::path&) override { return refused(); }
  void flush_folder(const fs::path&) override {}
  std::expected<FileInfo, std::error_code> status(const fs::path&, Links) override { return std::unexpected(refused()); }
  std::expected<fs::path, std::error_code> canonical(const fs::path&) override { return std::unexpected(refused()); }
  std::expected<std::vector<FolderEntry>, std::error_code> list_folder(const fs::path&) override {
    return std::unexpected(refused());
  }
};

// A context whose app data folder lies on that disk.
const quorvel::net::CommandContext& context_on(NoDisk& disk) {
  static quorvel::net::CommandContext* context = [&disk] {
    auto* made = new quorvel::net::CommandContext();
    made->app_data_folder = [] { return std::optional(fs::temp_directory_path() / "quorvel-fuzz-report"); };
    made->files = &disk;
    return made;
  }();
  return *context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::set<std::string, std::less<>> kMessages{
      "Report exceeds 16 KiB",         "Report is invalid",
      "Report must be an object",      "Report fields are unsupported",
      "Report result must be an object", "Raw records must not enter the report log",
      "Report error is invalid",       "Report clock is unavailable",
      "Report could not be encoded",   "Report file could not be opened",
      "Report directory could not be created",
  };
  static NoDisk disk;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto saved = quorvel::app::save_report(context_on(disk), text);
  if (saved || !kMessages.contains(saved.error())) std::abort();
  return 0;
}
