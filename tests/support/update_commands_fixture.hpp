/*
 * Gives each test its own service, command context and scratch folder, while two signing key sets
 * are shared by the whole suite. A test adjusts app_, publishes a package and calls reply or
 * error, which both go through run. Since run copies the settings into the context first, a change
 * to app_ takes effect at the next command. The context lives as long as the test, so its pending
 * update carries over between commands. Releasing the instance and restarting are only recorded,
 * in order, in events_.
 */
#pragma once
// The self-update commands as the shell runs them, against the stand-in service serving a manifest
// and packages signed with the real minisign tool: for the tests of those commands.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/command_table.hpp"
#include "net/pending_update.hpp"
#include "net/update_commands.hpp"
#include "net/updater.hpp"
#include "collection/json.hpp"
#include "platform/self_exe.hpp"
#include "support/minisign_tool.hpp"
#include "support/scratch.hpp"
#include "support/stand_in_service.hpp"
#include "support/test_context.hpp"

namespace quorvel::app::update_test {

using net::DownloadedUpdate;
using net::PendingUpdate;
using net::Updater;

namespace fs = std::filesystem;
using collection::Json;
using test::Answer;
using test::StandInService;

inline constexpr const char* kManifestPath = "/downloads/quorvel-uploader/updater.json";
inline constexpr const char* kUnavailable = "The update check is unavailable";
inline constexpr const char* kUnreachable = "Quorvel could not be reached for the update check";
inline constexpr const char* kBadDownload = "The update could not be downloaded or its signature is invalid";
inline constexpr const char* kNotInstalled = "The update could not be installed";
inline constexpr const char* kNothingDownloaded = "No update has been downloaded";
// This build's packages, and those of a build for another system.
inline const std::string kPlatform(platform::kUpdatePlatform);
// Differs from kPlatform on every build: "linux-x86_64" gives "windows-x86_64", and only
// "windows-x86_64" gives "linux-x86_64".
inline const std::string kOtherPlatform = kPlatform == "windows-x86_64" ? "linux-x86_64" : "windows-x86_64";

// The updater settings a test changes between commands; the context gets a copy at each command.
struct UpdateApp final {
  Updater settings;
  // When false, run clears the context's updater and the settings above go unused.
  bool with_updater = true;
};

inline std::string bytes_of(const fs::path& file) { return test::read_file(file); }

class UpdateCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_folder_ = new test::TempFolder();
    keys_ = new test::MinisignKeys(test::make_minisign_keys(keys_folder_->path(), "release"));
    other_keys_ = new test::MinisignKeys(test::make_minisign_keys(keys_folder_->path(), "other"));
  }
  // Runs after the suite's last test; the folder goes last because both key sets were made in it.
  static void TearDownTestSuite() {
    delete keys_;
    delete other_keys_;
    delete keys_folder_;
  }

  void SetUp() override {
    // The program an install replaces: a temporary copy of a real one.
    program_ = folder_ / "bin" / "quorvel-uploader";
    fs::create_directories(program_.parent_path());
    test::write_file(program_, old_program_);
    Updater& u = app_.settings;
    u.endpoint = service_.url() + kManifestPath;
    u.public_key = keys_->setting;
    u.program = "quorvel-uploader";
    u.current_version = "0.16.0";
    // The service is built with default options, so its endpoint is plain http on 127.0.0.1.
    u.allow_loopback_http = true;
    u.install_target = program_;
    u.release_instance = [this] { events_.push_back("release"); };
    // The empty error code reports success, so a command sees a restart that worked while the test
    // process carries on.
    runtime_.restart = [this](const fs::path& program) {
      events_.push_back("restart " + program.string());
      return std::error_code();
    };
  }

  // A package whose bytes are those of `source`, signed for `version` (or with `comment`).
  StandInService::UpdatePackage package(const std::string& version, const std::string& bytes,
                                        const test::MinisignKeys* keys = nullptr, std::string comment = {}) {
    // For version 0.17.0 on a "linux-x86_64" build this gives "quorvel-uploader 0.17.0
    // linux-x86_64". A test passes its own comment or other keys to get a signature that departs
    // from what SetUp configured.
    if (comment.empty()) comment = "quorvel-uploader " + version + " " + kPlatform;
    // The counter keeps the files apart: package-0, package-1 and so on.
    fs::path file = folder_ / ("package-" + std::to_string(packages_++));
    test::write_file(file, bytes);
    std::string signature = test::minisign_sign(keys != nullptr ? *keys : *keys_, file, comment);
    return {kPlatform, "quorvel-uploader", bytes, signature};
  }

  void publish(const std::string& version, const std::string& bytes) {
    service_.publish_update(version, {package(version, bytes)});
  }

  CommandResult run(std::string_view name) {
    const CommandRow* row = find_command(command_table(), name);
    EXPECT_NE(row, nullptr);
    Args args;
    // Assigned afresh at each command, so nothing set directly on the context's updater survives
    // into the next one.
    runtime_.updater = app_.with_updater ? std::optional<Updater>(app_.settings) : std::nullopt;
    CommandInput input{name, args, runtime_};
    return row->handler(input);
  }

  Json reply(std::string_view name) {
    auto result = run(name);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a success.
    EXPECT_TRUE(result) << name << ": " << result.error();
    // The first star opens the result, the second the optional reply inside it; a failure and a
    // success without a value both give "no reply".
    return result && result->has_value() ? **result : Json("no reply");
  }

  std::string error(std::string_view name) {
    auto result = run(name);
    EXPECT_FALSE(result) << name;
    return result ? std::string("no error") : result.error();
  }

  std::optional<DownloadedUpdate> take_slot() {
    // The outer value tells whether taking worked, the inner one whether there was an update. A
    // failed take is reported and then gives nullopt, like an empty slot.
    auto taken = runtime_.pending_update.take();
    EXPECT_TRUE(taken);
    return taken ? std::move(*taken) : std::nullopt;
  }

  static inline test::TempFolder* keys_folder_ = nullptr;
  static inline test::MinisignKeys* keys_ = nullptr;
  static inline test::MinisignKeys* other_keys_ = nullptr;

  // Members are destroyed in reverse order, so the context goes while the service and the folder
  // still exist.
  test::TempFolder folder_;
  StandInService service_;
  test::TestContext runtime_;
  UpdateApp app_;
  fs::path program_;
  std::vector<std::string> events_;
  int packages_ = 0;
  // SetUp writes these bytes to program_, so comparing the file with them shows whether an install
  // replaced it.
  std::string old_program_ = "the program of 0.16.0";
  std::string new_program_ = "the program of 0.17.0";
};

}  // namespace quorvel::app::update_test
