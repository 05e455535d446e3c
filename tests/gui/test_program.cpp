// The real program, started as its own process on the private desktop: window, tray, second
// launch, the three ways it ends, and one device sign-in against the stand-in service.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "gui_support.hpp"
#include "program_fixture.hpp"
#include "support/scratch.hpp"
#include "support/stand_in_service.hpp"

namespace quorvel::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(Program, OpensItsWindowWithTheTrayAndASecondLaunchHandsOver) {
  pid_t first = launch();
  Window window = main_window(first);
  ASSERT_NE(window, None);
  Rect rect = screen_rect(window);
  EXPECT_EQ(rect.width, 800);
  EXPECT_EQ(rect.height, 620);
  auto hint = min_size_hint(window);
  ASSERT_TRUE(hint.has_value());
  EXPECT_EQ(hint->width, 800);
  EXPECT_EQ(hint->height, 620);
  ASSERT_TRUE(tray_icon().has_value());
  spin_for(1s);
  EXPECT_TRUE(screenshot("program.png"));

  // Hidden in the tray, then launched again with arguments: the second exits 0 and the window
  // comes forward.
  iconify(window);
  ASSERT_TRUE(hidden(window));
  pid_t second = launch({"--anything", "a|b"});
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_TRUE(shown_and_active(window));
  EXPECT_EQ(find_client(second, "Quorvel Uploader"), std::nullopt);

  // A left click on the tray icon brings it back too; the window stays one.
  iconify(window);
  ASSERT_TRUE(hidden(window));
  auto icon = tray_icon();
  ASSERT_TRUE(icon.has_value());
  press_and_release_at_center(screen_rect(*icon), 1);
  EXPECT_TRUE(shown_and_active(window));

  EXPECT_FALSE(wait_exit(first, 100ms).has_value());
}

TEST_F(Program, SignsInWithTheDeviceCodeAgainstTheStandInService) {
  test::StandInService service;
  test::ScopedEnv api("QUORVEL_API_URL", service.url());
  test::ScopedEnv site("QUORVEL_SITE_URL", service.url());
  test::ScopedEnv recipient("QUORVEL_RECIPIENT", service.recipient());
  test::ScopedEnv path("PATH", std::string(QUORVEL_TEST_BIN_DIR) + ":" + std::getenv("PATH"));
  test::ScopedEnv opened("QUORVEL_OPENED_LOG", (root_ / "opened.txt").string());
  pid_t pid = launch();
  Window window = main_window(pid);
  ASSERT_NE(window, None);
  Rect rect = screen_rect(window);

  // "Sign in to upload" is the wide button below the save box on the Upload tab; without a game
  // folder the page opens Settings, so go back to Upload first. The button takes clicks once the
  // page has checked the sign-in, so click until a sign-in begins.
  ASSERT_TRUE(spin_until([&] {
    if (!service.sign_ins().empty()) return true;
    click(rect.x + 561, rect.y + 28, 1);
    spin_for(200ms);
    click(rect.x + 268, rect.y + 458, 1);
    spin_for(500ms);
    return false;
  }, 30s));
  test::SignInRecord started = service.sign_ins().front();
  EXPECT_TRUE(started.device_name.starts_with("Quorvel Uploader on ")) << started.device_name;
  const std::string connect = service.url() + "/account/connect/?code=" + started.code;
  EXPECT_TRUE(spin_until([&] {
    std::ifstream log(root_ / "opened.txt");
    std::string line;
    return std::getline(log, line) && line == connect;
  }));
  spin_for(500ms);
  EXPECT_TRUE(screenshot("sign-in-code.png"));

  service.approve(started.code, "Ada");
  const fs::path key_file = root_ / "data" / "net.quorvel.uploader" / "upload-key";
  std::string key;
  EXPECT_TRUE(spin_until([&] {
    std::ifstream in(key_file);
    key.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !key.empty();
  }));
  EXPECT_EQ(key, service.sign_ins().front().upload_key);
  EXPECT_EQ(fs::status(key_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  spin_for(1s);
  EXPECT_TRUE(screenshot("sign-in-approved.png"));

  close_window(window);
  EXPECT_EQ(wait_exit(pid), 0);
}

TEST_F(Program, QuitInTheTrayMenuEndsWithExitCodeZero) {
  pid_t pid = launch();
  ASSERT_NE(main_window(pid), None);
  auto icon = tray_icon();
  ASSERT_TRUE(icon.has_value());
  std::vector<Window> before = all_windows();
  press_and_release_at_center(screen_rect(*icon), 3);
  // The menu: a new pop-up window holding the two items, "Quit" the lower one.
  std::optional<Window> menu;
  ASSERT_TRUE(spin_until([&] {
    for (Window w : all_windows()) {
      if (is_override_redirect(w) && is_viewable(w) && screen_rect(w).height > 20 &&
          std::find(before.begin(), before.end(), w) == before.end()) {
        menu = w;
        return true;
      }
    }
    return false;
  }, 10s));
  spin_for(300ms);
  EXPECT_TRUE(screenshot("tray-menu.png"));
  Rect rect = screen_rect(*menu);
  click(rect.x + rect.width / 2, rect.y + rect.height * 3 / 4, 1);
  EXPECT_EQ(wait_exit(pid), 0);
}

TEST_F(Program, ClosingTheWindowEndsWithExitCodeZero) {
  pid_t pid = launch();
  Window window = main_window(pid);
  ASSERT_NE(window, None);
  spin_for(500ms);
  close_window(window);
  EXPECT_EQ(wait_exit(pid), 0);
  // The next start finds no instance left behind.
  pid_t next = launch();
  ASSERT_NE(main_window(next), None);
  close_window(main_window(next));
  EXPECT_EQ(wait_exit(next), 0);
}

TEST_F(Program, AFolderInPlaceOfTheGameFolderFileIsPassedOver) {
  fs::create_directories(game_folder_file() / "inside");
  pid_t pid = launch();
  expect_running_and_close(pid);
  EXPECT_EQ(standard_error().find("terminate"), std::string::npos) << standard_error();
}

TEST_F(Program, ANamedPipeInPlaceOfTheGameFolderFileDoesNotHoldTheStartUp) {
  fs::create_directories(game_folder_file().parent_path());
  ASSERT_EQ(::mkfifo(game_folder_file().c_str(), 0600), 0);
  pid_t pid = launch();
  expect_running_and_close(pid);
  // Nothing was left waiting on the pipe: a writer finds no reader.
  int writer = ::open(game_folder_file().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_LT(writer, 0);
  if (writer >= 0) ::close(writer);
}

// What kills left half-written in an earlier run is gone once the window is up; the files those
// writes were meant to replace stay.
TEST_F(Program, TheLeftoversOfKilledWritesAreGoneWhenItStartsAgain) {
  // A copy of the program, so that the partial copy an update left lies in the test's folder.
  program_ = root_ / "bin" / "quorvel-uploader";
  fs::create_directories(program_.parent_path());
  fs::copy_file(QUORVEL_PROGRAM, program_);
  const fs::path data = game_folder_file().parent_path();
  const std::string key(64, 'c');
  test::write_file(data / "upload-key", key);
  const std::vector<fs::path> leftovers = {data / ".upload-key.k1LLed", data / ".game-folder.txt.Zx81qq",
                                           root_ / "bin" / ".quorvel-uploader.a1b2c3"};
  for (const fs::path& leftover : leftovers) test::write_file(leftover, key.substr(0, 40));

  pid_t pid = launch();
  ASSERT_NE(main_window(pid), None);
  for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
  EXPECT_EQ(test::read_file(data / "upload-key"), key);
  EXPECT_TRUE(fs::is_regular_file(program_));
  expect_running_and_close(pid);
}

TEST_F(Program, WithoutHomeDataOrRuntimeFolderASecondLaunchStillHandsOver) {
  desktop_folders_ = false;
  fs::create_directories(root_ / "tmp");
  pid_t pid = launch();
  expect_running_and_close(pid);
  EXPECT_TRUE(fs::exists(root_ / "tmp" / ("net.quorvel.uploader-" + std::to_string(::geteuid())) /
                         "net.quorvel.uploader.lock"));
}

TEST_F(Program, FatalStartUpFailuresEndWithCode101AndAMessage) {
  pid_t no_display = launch({}, false);
  EXPECT_EQ(wait_exit(no_display), 101);
  EXPECT_EQ(standard_error().rfind("Quorvel uploader failed: ", 0), 0u) << standard_error();

  // A live instance that does not answer: the new launch waits, then refuses to run beside it.
  int holder = ::open((root_ / "rt" / "net.quorvel.uploader.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  pid_t blocked = launch();
  EXPECT_EQ(wait_exit(blocked, 30s), 101);
  EXPECT_EQ(standard_error(), "Quorvel uploader failed: another instance is running and does not answer\n");
  ::close(holder);
}

}  // namespace
}  // namespace quorvel::gui_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
