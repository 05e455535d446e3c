// The three self-update commands, through their rows of the command table, against the stand-in
// service serving a manifest and packages signed with the real minisign tool.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "collection/json.hpp"
#include "net/updater.hpp"
#include "platform/async_runtime.hpp"
#include "support/faulty_files.hpp"
#include "support/update_commands_fixture.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using collection::Json;
using test::Answer;
using test::StandInService;
using namespace update_test;

// Runs the check, download and install commands and looks at both their answers and what they
// leave behind. A download puts the verified release and its package into a slot in the shared
// runtime. An install empties that slot even when it fails, so another try needs a new download,
// while a check stores nothing. Tests bend the published packages, the scripted answers or the
// updater's settings, then expect one fixed error text per kind of failure. For installer packages
// a derived fixture records the start and the end of the process, so events_ shows the order of
// the steps.
TEST_F(UpdateCommands, NothingNewerIsPublished) {
  // The running version is 0.16.0, so these are the same version, its two-part form and an older
  // one. The short form must not pass for something newer.
  for (const char* version : {"0.16.0", "0.16", "0.15.9"}) {
    SCOPED_TRACE(version);
    publish(version, new_program_);
    EXPECT_EQ(reply("update_check"), Json(R"({"available":false,"current":"0.16.0","version":null})"));
    EXPECT_EQ(error("update_download"), "No newer version is published");
  }
  EXPECT_FALSE(take_slot());
  // The package itself was never asked for.
  for (const auto& request : service_.requests()) EXPECT_EQ(request.path, kManifestPath);
}

TEST_F(UpdateCommands, ANewerReleaseIsReportedDownloadedAndKept) {
  publish("0.17.0", new_program_);
  EXPECT_EQ(reply("update_check"), Json(R"({"available":true,"current":"0.16.0","version":"0.17.0"})"));
  EXPECT_FALSE(take_slot()) << "a check stores nothing";

  EXPECT_EQ(reply("update_download"), Json("0.17.0"));
  auto requests = service_.requests();
  // One manifest read for the check, then the download's own manifest read and the package. The
  // download does not reuse what the check found. Stopping here on a wrong count keeps the indexes
  // below in range.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, kManifestPath);
  EXPECT_EQ(requests[2].path, "/downloads/quorvel-uploader/0.17.0/quorvel-uploader");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].header("user-agent"), "QuorvelUploader/0.16.0");

  // A release published meanwhile is what the next download fetches; only the newest pair stays.
  publish("0.17.1", new_program_ + "1");
  EXPECT_EQ(reply("update_download"), Json("0.17.1"));
  // The second package has a "1" added, so the bytes as well as the version show that the first
  // pair was replaced.
  auto slot = take_slot();
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->release.version, "0.17.1");
  EXPECT_EQ(std::string(slot->package.begin(), slot->package.end()), new_program_ + "1");
}

TEST_F(UpdateCommands, ATamperedOrReplayedPackageIsRefusedAndTheSlotKeepsTheEarlierDownload) {
  publish("0.17.0", new_program_);
  ASSERT_EQ(reply("update_download"), Json("0.17.0"));

  std::string tampered = new_program_;
  // Flips a single bit in the middle byte. The length stays the same, so only the signature can
  // tell the difference.
  tampered[tampered.size() / 2] ^= 0x20;
  auto good = package("0.17.1", new_program_);
  struct Case {
    const char* name;
    StandInService::UpdatePackage package;
  };
  // A genuine signature over the right bytes is not enough. In the third and fourth cases only the
  // signed text gives the package away: it names 0.17.0, or another platform, while the manifest
  // offers 0.17.1 for this one.
  std::vector<Case> cases = {
      {"one byte changed", {good.platform, good.name, tampered, good.signature}},
      {"signed by another key", package("0.17.1", new_program_, other_keys_)},
      {"an older release's signed package", package("0.17.1", new_program_, nullptr, "quorvel-uploader 0.17.0 " + kPlatform)},
      {"signed for another platform", package("0.17.1", new_program_, nullptr, "quorvel-uploader 0.17.1 " + kOtherPlatform)},
      {"signature text cut", {good.platform, good.name, new_program_, good.signature.substr(0, 100)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Published directly with the package of the case, so that bytes and signature that don't
    // belong together can be served.
    service_.publish_update("0.17.1", {c.package});
    EXPECT_EQ(error("update_download"), kBadDownload);
  }
  auto slot = take_slot();
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->release.version, "0.17.0");
  EXPECT_EQ(std::string(slot->package.begin(), slot->package.end()), new_program_);
}

TEST_F(UpdateCommands, AFailedManifestReadIsUnreachable) {
  publish("0.17.0", new_program_);
  // The redirect points back at the manifest path. Its scripted answer is used up by then, so
  // following it would read the good 0.17.0 manifest and succeed; the case passes only if
  // redirects are refused.
  std::vector<std::pair<const char*, Answer>> answers = {
      {"not found", Answer::json(404, {{"error", "not found"}})},
      {"server error", Answer::text(500, "oops")},
      {"redirect", Answer::redirect(302, service_.url() + kManifestPath)},
      {"not JSON", Answer::text(200, "<html>")},
      {"version not a version", Answer::json(200, {{"version", "0.17.0-beta"}})},
      {"over 64 KiB", Answer::text(200, std::string(64 * 1024 + 1, ' '))},
      {"newer without a package for this platform",
       Answer::json(200, {{"version", "0.17.0"}, {"platforms", {{kOtherPlatform, {{"url", "https://x"}, {"signature", "s"}}}}}})},
      {"dropped in the body", Answer::fail(test::Fault::drop_in_body)},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    service_.script(kManifestPath, answer);
    EXPECT_EQ(error("update_check"), kUnreachable);
    // A scripted answer serves one request, so it is set again for the second command.
    service_.script(kManifestPath, answer);
    EXPECT_EQ(error("update_download"), kUnreachable);
  }
  app_.settings.endpoint = service_.dropping_url() + kManifestPath;
  EXPECT_EQ(error("update_check"), kUnreachable);
  EXPECT_EQ(error("update_download"), kUnreachable);
  EXPECT_FALSE(take_slot());
}

TEST_F(UpdateCommands, AFailedPackageReadIsABadDownload) {
  auto good = package("0.17.0", new_program_);
  // Carries the good signature, so the address is the only thing that can get the download
  // refused.
  auto manifest_with_url = [&](const std::string& url) {
    return Answer::json(200, {{"version", "0.17.0"},
                              {"platforms", {{kPlatform, {{"url", url}, {"signature", good.signature}}}}}});
  };
  const std::string package_path = "/downloads/quorvel-uploader/0.17.0/quorvel-uploader";
  service_.publish_update("0.17.0", {good});

  // Plain http to anywhere but the loopback test service is never fetched.
  service_.script(kManifestPath, manifest_with_url("http://quorvel.example/p"));
  EXPECT_EQ(error("update_download"), kBadDownload);
  service_.script(kManifestPath, manifest_with_url("ftp://127.0.0.1/p"));
  EXPECT_EQ(error("update_download"), kBadDownload);

  // Points back at the package itself. Following it would fetch the good package, so the refusal
  // is of the redirect as such.
  service_.script(package_path, Answer::redirect(302, service_.url() + package_path));
  EXPECT_EQ(error("update_download"), kBadDownload);
  service_.script(package_path, Answer::fail(test::Fault::drop_in_body));
  EXPECT_EQ(error("update_download"), kBadDownload);

  // The limit is inclusive: one byte less than the package is refused, and the exact size set
  // below lets the last download of this test through.
  app_.settings.package_limit = new_program_.size() - 1;
  EXPECT_EQ(error("update_download"), kBadDownload);
  app_.settings.package_limit = new_program_.size();

  // A package that stops arriving ends at the stall limit, not at the hour the whole may take.
  app_.settings.package_limits = {1000ms, 300ms, 3600s};
  service_.script(package_path, Answer::fail(test::Fault::stall_in_body));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error("update_download"), kBadDownload);
  // 20 s is far above the shortened limits, so a slow machine still passes, and far below the hour
  // that waiting for the overall limit would take.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  EXPECT_FALSE(take_slot());
  // With the faults gone the same release downloads, so the refusals came from the faults and left
  // nothing behind that blocks a later try.
  EXPECT_EQ(reply("update_download"), Json("0.17.0"));
}

TEST_F(UpdateCommands, AnUpdaterThatCannotBePreparedMakesNoRequest) {
  publish("0.17.0", new_program_);
  std::vector<std::pair<const char*, std::function<void(Updater&)>>> breaks = {
      {"key not Base64", [](Updater& u) { u.public_key = "not a key"; }},
      {"key of a signature", [&](Updater& u) { u.public_key = u.public_key.substr(0, 100); }},
      {"no key", [](Updater& u) { u.public_key.clear(); }},
      {"plain http without the test allowance", [](Updater& u) { u.allow_loopback_http = false; }},
      {"no address", [](Updater& u) { u.endpoint.clear(); }},
  };
  for (const auto& [name, change] : breaks) {
    SCOPED_TRACE(name);
    // Saved and put back around each case so that the breaks don't pile up; a key cleared in one
    // case would hide what the next one tests.
    Updater saved = app_.settings;
    change(app_.settings);
    EXPECT_EQ(error("update_check"), kUnavailable);
    EXPECT_EQ(error("update_download"), kUnavailable);
    app_.settings = saved;
  }
  app_.with_updater = false;
  EXPECT_EQ(error("update_check"), kUnavailable);
  EXPECT_EQ(error("update_download"), kUnavailable);
  // The request list covers the whole test, so this one check speaks for all twelve commands
  // above.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(UpdateCommands, AFailedInstallDropsTheUpdateAndLeavesTheProgramAlone) {
  publish("0.17.0", new_program_);
  ASSERT_EQ(reply("update_download"), Json("0.17.0"));
  // The program's place is taken by a folder with something in it: the rename cannot happen.
  fs::remove(program_);
  fs::create_directories(program_ / "inside");
  EXPECT_EQ(error("update_install"), kNotInstalled);
  EXPECT_TRUE(events_.empty()) << "nothing released, nothing restarted";
  EXPECT_TRUE(fs::is_directory(program_ / "inside"));
  // One entry means that only the blocking folder is left: whatever the install wrote beside the
  // program has been removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(program_.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(error("update_install"), kNothingDownloaded);

  // Without an updater the download that was kept cannot be installed either.
  ASSERT_EQ(reply("update_download"), Json("0.17.0"));
  // Switched off only after the download, which needs the updater itself. The two different errors
  // below show that the first install emptied the slot although it had no updater to work with.
  app_.with_updater = false;
  EXPECT_EQ(error("update_install"), kNotInstalled);
  EXPECT_EQ(error("update_install"), kNothingDownloaded);
}

// Where packages are installers: the installer is written whole into its folder and started in
// the passive mode; then the instance is given up and the process ends, with nothing replaced.
class InstallerUpdate : public UpdateCommands {
 protected:
  // The base SetUp goes first, so the settings and hooks changed below have the last word.
  void SetUp() override {
    UpdateCommands::SetUp();
    Updater& u = app_.settings;
    u.package_kind = platform::UpdatePackageKind::kInstaller;
    u.installer_mode = "passive";
    u.installer_folder = folder_ / "temp";
    fs::create_directories(u.installer_folder);
    // Reads the file's bytes at the moment of the start, so the event proves that the installer
    // was complete by then. It returns start_error_, which means success until a test sets it.
    runtime_.start_installer = [this](const platform::HeldInstaller& held, std::span<const std::string> arguments) {
      const fs::path& installer = held.path();
      std::string event = "start " + installer.string() + " (" + bytes_of(installer) + ")";
      for (const auto& argument : arguments) event += " " + argument;
      events_.push_back(event);
      return start_error_;
    };
    // Only notes the exit code, since really ending the process would take the test run with it.
    runtime_.end_process = [this](int code) { events_.push_back("end " + std::to_string(code)); };
  }
  std::error_code start_error_;
};

TEST_F(InstallerUpdate, StartsTheInstallerPassiveThenReleasesTheInstanceAndEnds) {
  publish("0.17.0", "installer bytes");
  ASSERT_EQ(reply("update_download"), Json("0.17.0"));
  auto result = run("update_install");
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->has_value()) << "update_install gives no reply";
  // In a new folder of its own, the only thing in the installer folder.
  std::vector<fs::path> made;
  // The folder's full name isn't known beforehand, only its prefix, so it is read from the disk.
  for (const auto& entry : fs::directory_iterator(app_.settings.installer_folder)) made.push_back(entry.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(fs::is_directory(made.front()));
  EXPECT_TRUE(made.front().filename().string().starts_with("quorvel-update-")) << made.front();
  const fs::path installer = made.front() / "quorvel-uploader-0.17.0-setup.exe";
  // The whole list is compared, so the order counts. The instance is given up only after the
  // installer has started, because a failed start must leave this program running.
  EXPECT_EQ(events_, (std::vector<std::string>{"start " + installer.string() + " (installer bytes) /passive",
                                               "release", "end 0"}));
  EXPECT_EQ(bytes_of(program_), old_program_) << "the program file is the installer's to replace";
  EXPECT_EQ(error("update_install"), kNothingDownloaded);
}

TEST_F(InstallerUpdate, AnInstallerThatCannotBeWrittenOrStartedIsNoInstall) {
  struct Case {
    const char* what;
    std::function<void(Updater&, std::error_code&)> breaks;
  };
  const std::vector<Case> cases = {
      {"a mode without arguments", [](Updater& u, std::error_code&) { u.installer_mode = "basicUi"; }},
      {"no installer folder", [this](Updater& u, std::error_code&) { u.installer_folder = folder_ / "missing"; }},
      {"a start that fails",
       [](Updater&, std::error_code& error) { error = std::make_error_code(std::errc::permission_denied); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes what the previous case changed, since the settings, the start error and the events
    // outlive a pass of the loop.
    app_.settings.installer_mode = "passive";
    app_.settings.installer_folder = folder_ / "temp";
    start_error_ = {};
    events_.clear();
    publish("0.17.0", "installer bytes");
    ASSERT_EQ(reply("update_download"), Json("0.17.0"));
    // Applied after the download, so the download succeeds and the fault meets the install alone.
    c.breaks(app_.settings, start_error_);
    EXPECT_EQ(error("update_install"), kNotInstalled);
    // The recorder notes a start before it returns the error, so the third case leaves a "start"
    // event. That is allowed here, but a "release" or an "end" is not.
    for (const auto& event : events_) EXPECT_TRUE(event.starts_with("start ")) << event << ": nothing released or ended";
    EXPECT_EQ(error("update_install"), kNothingDownloaded);
  }
}

// The installer is written through the context's file module: a disk that fills up while it is
// written makes no install, and nothing is started.
TEST_F(InstallerUpdate, AnInstallerWhoseWriteFailsIsNoInstallAndStartsNothing) {
  test::FaultyFiles files;
  // Takes 4 of the 15 bytes of "installer bytes" and then fails, so the write breaks off midway
  // instead of being refused at the outset.
  files.fail_writes_after(4);
  // In place before the download, which still succeeds: it writes nothing through this module, and
  // the 4 bytes counted below are the install's.
  runtime_.files = &files;
  publish("0.17.0", "installer bytes");
  ASSERT_EQ(reply("update_download"), Json("0.17.0"));
  EXPECT_EQ(error("update_install"), kNotInstalled);
  EXPECT_EQ(files.bytes_written(), 4u) << "the write went through the context's file module";
  EXPECT_TRUE(events_.empty()) << "nothing started, released or ended";
  EXPECT_EQ(bytes_of(program_), old_program_);
  EXPECT_EQ(error("update_install"), kNothingDownloaded);
}

TEST_F(UpdateCommands, ABrokenStateLockRefusesDownloadAndInstall) {
  publish("0.17.0", new_program_);
  ASSERT_EQ(reply("update_download"), Json("0.17.0"));
  // Broken only once the slot is filled, so the refusals below come from the lock; an empty slot
  // would make the install answer kNothingDownloaded instead.
  runtime_.pending_update.mark_broken();
  EXPECT_EQ(error("update_download"), "Update state is unavailable");
  EXPECT_EQ(error("update_install"), "Update state is unavailable");
  EXPECT_EQ(bytes_of(program_), old_program_);
  // The check needs no state.
  EXPECT_EQ(reply("update_check"), Json(R"({"available":true,"current":"0.16.0","version":"0.17.0"})"));
}

}  // namespace
}  // namespace quorvel::app
