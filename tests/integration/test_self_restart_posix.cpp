// The install and restart of the self-update with real programs: a driver holding the
// single-instance lock puts a signed probe over a temporary copy of itself and restarts into it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/minisign_tool.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel::test::read_file;
using quorvel::test::write_file;

class SelfRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    // Readable for another user as well: one case runs the driver as "nobody".
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    keys_ = quorvel::test::make_minisign_keys(folder_.path(), "release");
    fs::create_directories(state_);
    fs::permissions(state_, fs::perms::all);
    write_file(state_ / "key", keys_.setting);
    write_file(state_ / "version", "0.17.0");
  }

  // A copy of `source` at `target`, executable.
  void copy_program(const fs::path& source, const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }

  // The package the driver installs: `bytes`, signed for 0.17.0 on this platform.
  void offer(const std::string& bytes, const std::string& signed_bytes) {
    write_file(folder_ / "signed", signed_bytes);
    write_file(state_ / "package.minisig",
               quorvel::test::minisign_sign(keys_, folder_ / "signed", "quorvel-uploader 0.17.0 linux-x86_64"));
    write_file(state_ / "package", bytes);
  }

  std::string result(const char* name) {
    fs::path file = state_ / name;
    return fs::exists(file) ? read_file(file) : std::string("(none)");
  }

  quorvel::test::TempFolder folder_;
  fs::path state_ = folder_ / "state";
  fs::path copy_ = folder_ / "bin" / "quorvel-uploader";
  quorvel::test::MinisignKeys keys_;
  const std::string probe_ = read_file(QUORVEL_UPDATE_PROBE);
};

TEST_F(SelfRestart, TheInstalledProbeRunsInTheSameProcessAndTakesTheLock) {
  copy_program(QUORVEL_UPDATE_DRIVER, copy_);
  offer(probe_, probe_);

  auto run = quorvel::test::run_process({copy_.string(), state_.string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(result("driver.result"), "(none)") << "the driver came back from the install";
  EXPECT_EQ(result("probe.result"), "socket gone, running " + result("driver.pid"));
  EXPECT_EQ(read_file(copy_), probe_);
  EXPECT_EQ(std::distance(fs::directory_iterator(copy_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SelfRestart, ATamperedPackageIsRefusedBeforeAnythingIsWritten) {
  copy_program(QUORVEL_UPDATE_DRIVER, copy_);
  std::string tampered = probe_;
  tampered[tampered.size() / 3] ^= 0x01;
  offer(tampered, probe_);

  auto run = quorvel::test::run_process({copy_.string(), state_.string()});
  EXPECT_EQ(run.exit_code, 4) << run.output;
  EXPECT_EQ(result("driver.result"), "signature: the signature does not verify");
  EXPECT_EQ(result("probe.result"), "(none)");
  EXPECT_EQ(read_file(copy_), read_file(QUORVEL_UPDATE_DRIVER));
}

TEST_F(SelfRestart, AFolderThatCannotBeWrittenFailsTheInstall) {
  fs::path driver = folder_ / "driver" / "update_driver";
  copy_program(QUORVEL_UPDATE_DRIVER, driver);
  fs::path locked = folder_ / "locked";
  copy_program("/usr/bin/true", locked / "quorvel-uploader");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  offer(probe_, probe_);

  std::vector<std::string> argv = {driver.string(), state_.string(), "--target", (locked / "quorvel-uploader").string()};
  // The super-user writes anywhere: the driver then runs as "nobody", for whom the folder is locked.
  if (::geteuid() == 0) argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  auto run = quorvel::test::run_process(argv);
  EXPECT_EQ(run.exit_code, 5) << run.output;
  EXPECT_EQ(result("driver.result"), "The update could not be installed");
  EXPECT_EQ(read_file(locked / "quorvel-uploader"), read_file("/usr/bin/true"));
  EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
}

}  // namespace
