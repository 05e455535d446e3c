#include "net/command_context.hpp"

#include "platform/browser.hpp"
#include "platform/host_name.hpp"
#include "platform/local_data.hpp"
#include "platform/processes.hpp"
#include "platform/system_folder.hpp"

namespace quorvel::net {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

CommandContext::CommandContext(std::unique_ptr<platform::AsyncRuntime> runtime)
    : environment(platform::Environment::of_process()),
      clock([] { return std::chrono::system_clock::now(); }),
      system_folder(platform::system_folder()),
      // The folder is read at each call, so that one set after construction counts.
      running_images([this] { return platform::running_image_names(system_folder); }),
      open_browser([this](std::string_view url) { return platform::open_in_browser(url, system_folder); }),
      host_name([] { return platform::host_name(); }),
      app_data_folder([] { return platform::default_local_data_dir(); }),
      // Dropping the callback unanswered is how a dialog that went away answers.
      pick_folder([](platform::FolderPickRequest, platform::FolderPickCallback) {}),
      files(&platform::system_files()),
      runtime_(std::move(runtime)) {
  encryption = [pool = runtime_.get()](EncryptionJob job) { return pool->spawn_blocking(std::move(job)).get(); };
}

}  // namespace quorvel::net
