#pragma once
// What every command is handed besides its arguments: the one async run time, the environment,
// the clock, the system's program folder, the process list, how HTTP clients are built, where
// encryption runs, the browser opener, the host name, the file module, the app data folder, the
// folder dialog, the updater and the pending update, and what an install does to the process. The
// program makes one at start-up; a test makes its own with fakes, so no command reads a global
// switch or the process's PATH.

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "collection/seal.hpp"
#include "net/client.hpp"
#include "net/file_memo.hpp"
#include "net/pending_update.hpp"
#include "net/updater.hpp"
#include "platform/async_runtime.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/folder_pick.hpp"
#include "platform/installer.hpp"

namespace quorvel::net {

// The wall clock.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// A clock reading in whole seconds since 1970-01-01 UTC, the fraction dropped; 0 before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);

// The image names of the running processes (platform::running_image_names over the context's
// system folder in the program).
using ImageLister = std::function<std::vector<std::string>()>;

// What encrypting one text gives: the armour, or a message.
using EncryptionResult = std::expected<std::string, std::string>;
// The job keeps its own result, so one runner serves a single text and a whole combat log alike.
using EncryptionJob = std::function<void()>;
// Runs an encryption job away from the command's own thread and waits for it. A worker that ends
// abnormally comes back as the exception it ended with.
using EncryptionRunner = std::function<void(EncryptionJob)>;

// Opens an address in the user's browser (platform::open_in_browser with the context's system
// folder in the program); the message when no browser could be started.
using BrowserOpener = std::function<std::expected<void, std::string>(std::string_view url)>;

// The computer's name (platform::host_name in the program); nullopt when the system gives none.
using HostNameSource = std::function<std::optional<std::string>()>;

// The per-user folder of this application's data (platform::default_local_data_dir in the
// program), not created here; nullopt when the system names none.
using DataFolderSource = std::function<std::optional<std::filesystem::path>()>;

// The running program's own file (platform::running_program_path in the program).
using ProgramPathSource = std::function<std::expected<std::filesystem::path, std::error_code>()>;
// Starts the installed program in place of this process (platform::restart_as); returns only when
// that failed.
using Restarter = std::function<std::error_code(const std::filesystem::path&)>;
// Starts the held installer without waiting for it (platform::kInstallerStart, on Windows only).
using InstallerStarter = std::function<std::error_code(const platform::HeldInstaller&, std::span<const std::string>)>;
// Ends this process with the code (platform::end_process_now); returns only in tests.
using ProcessEnder = std::function<void(int code)>;
// Writes one line for whoever started the program (its standard error in the program).
using ErrorWriter = std::function<void(std::string_view line)>;

class CommandContext {
 public:
  // The program's own: the process environment, the system clock, the system folder, the real
  // process list, default HTTP clients, encryption on the run time's blocking pool, the system's
  // browser opener, host name and data folder, and no folder dialog until a window gives one.
  explicit CommandContext(std::unique_ptr<platform::AsyncRuntime> runtime = std::make_unique<platform::AsyncRuntime>());
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  platform::AsyncRuntime& runtime() const { return *runtime_; }

  platform::Environment environment;
  WallClock clock;
  // The folder of the system's programs that the process list and the browser opener start
  // (platform::system_folder in the program); a test points it at its stand-ins.
  std::filesystem::path system_folder;
  ImageLister running_images;
  HttpClientFactory http;
  EncryptionRunner encryption;
  BrowserOpener open_browser;
  HostNameSource host_name;
  // The folder of the upload key, the saved folders and the report log.
  DataFolderSource app_data_folder;
  // The window's folder dialog. Without a window the dialog goes away unanswered.
  platform::FolderPicker pick_folder;
  // The file module every file operation goes through; a test may put a failing one in its place.
  platform::Files* files;
  // The last cache status, kept while no cache file changes: the window's thread asks for it at
  // every save check, and working it out reads and compresses every cache.
  mutable FileMemo cache_status;
  // The memory of the last save check, kept for the next: the check runs at every start and after
  // every game session on a save of about the same size, and memory given back to the system
  // between checks costs the next one a page fault for every page it touches.
  mutable collection::KeptCheckMemory save_check_memory;

  // The updater built from the shell's settings; none when the application has none.
  std::optional<Updater> updater;
  // The one downloaded update that waits to be installed.
  mutable PendingUpdate pending_update;
  // What an install does to the process. Empty unless the program's shell sets them, so that no
  // other context can restart or end its process or start a program: an install without them
  // fails, or returns where the process would have ended.
  ProgramPathSource program_path;
  Restarter restart;
  InstallerStarter start_installer;
  ProcessEnder end_process;
  ErrorWriter write_error;

 private:
  // Declared last so that it goes first: its destructor waits for the tasks still running, which
  // use the members above.
  std::unique_ptr<platform::AsyncRuntime> runtime_;
};

}  // namespace quorvel::net
