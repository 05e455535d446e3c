/*
 * Checks how a URL is handed to the desktop's opener by putting a script named xdg-open first on
 * PATH. The script writes what it received to files named by environment variables, and the test
 * reads them back. The opener may still be running when the call returns, so log() polls for its
 * file before the contents are compared.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/browser.hpp"
#include "platform/system_folder.hpp"
#include "support/scratch.hpp"

namespace {

using quorvel::platform::open_in_browser;
using quorvel::platform::system_folder;
using quorvel::test::ScopedEnv;
using quorvel::test::TempFolder;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An opener in place of xdg-open: it records its arguments, one per line, and whether it was
// handed a descriptor of ours, then exits with the status the test chooses.
class FakeOpener : public ::testing::Test {
 protected:
  void install(int exit_status) {
    fs::create_directories(dir_ / "bin");
    // The log is written under a temporary name and renamed last, so once it exists it is complete
    // and the descriptor result beside it is already written.
    std::string script = "#!/bin/sh\n"
                         "for arg in \"$@\"; do printf '%s\\n' \"$arg\"; done > \"$OPENER_LOG.tmp\"\n"
                         "if [ -e /proc/$$/fd/$OPENER_PROBE_FD ]; then echo leaked; else echo closed; fi > \"$OPENER_LOG.fd\"\n"
                         "mv \"$OPENER_LOG.tmp\" \"$OPENER_LOG\"\n"
                         "exit " + std::to_string(exit_status) + "\n";
    quorvel::test::write_file(dir_ / "bin" / "xdg-open", script);
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
  }

  // Waits for the opener to finish writing its log.
  std::string log() {
    // Gives up after 500 waits of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(dir_ / "log"); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(dir_ / "log") ? quorvel::test::read_file(dir_ / "log") : "(no log)";
  }

  TempFolder dir_;
};

TEST_F(FakeOpener, PassesTheUrlAsOneArgumentWithoutAShell) {
  install(0);
  // A descriptor opened without close-on-exec must not reach the opener.
  int probe = ::open("/dev/null", O_RDONLY);
  // Descriptors 0 to 2 are the standard streams, which the script may hold anyway, so a probe
  // there would prove nothing.
  ASSERT_GE(probe, 3);
  // The system folders stay on PATH because the script itself needs mv.
  ScopedEnv path("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
  ScopedEnv log_env("OPENER_LOG", (dir_ / "log").string());
  ScopedEnv probe_env("OPENER_PROBE_FD", std::to_string(probe));
  // A shell would split this at & and ; and run the $(...) part, which would leave a file named
  // pwned in the current folder.
  const std::string url = "https://quorvel.example/account/connect/?code=ABCD-EFGH&x=$(touch pwned); echo 'a b' \"c\"";
  ASSERT_TRUE(open_in_browser(url, system_folder()));
  EXPECT_EQ(log(), url + "\n");
  EXPECT_EQ(quorvel::test::read_file(dir_ / "log.fd"), "closed\n");
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  ::close(probe);
}

TEST_F(FakeOpener, SucceedsWhenTheOpenerFindsNoBrowser) {
  install(3);
  ScopedEnv path("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
  ScopedEnv log_env("OPENER_LOG", (dir_ / "log").string());
  ScopedEnv probe_env("OPENER_PROBE_FD", "999");
  // The opener exits with 3 here, yet the call succeeds: starting it is what counts.
  EXPECT_TRUE(open_in_browser("https://quorvel.example/", system_folder()));
  EXPECT_EQ(log(), "https://quorvel.example/\n");
}

TEST_F(FakeOpener, NoOpenerGivesTheMessage) {
  fs::create_directories(dir_ / "empty");
  ScopedEnv path("PATH", (dir_ / "empty").string());
  auto result = open_in_browser("https://quorvel.example/", system_folder());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The browser could not be opened");
}

}  // namespace
