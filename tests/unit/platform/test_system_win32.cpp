// The Windows bodies against the system's own mechanisms (run under Wine): the process list from
// tasklist, the browser through rundll32, the computer name, the local application-data folder and
// files with names outside ASCII. Stand-in programs in the current folder, which the system searches
// for a program before its own folders, take the place of tasklist and rundll32 and record how they
// were started.

// Lean: the full header defines `interface` as a keyword-like macro, which the game-install helper
// uses as a name.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "game/game_folder.hpp"
#include "game/game_running.hpp"
#include "platform/local_data.hpp"
#include "platform/browser.hpp"
#include "platform/file.hpp"
#include "platform/host_name.hpp"
#include "platform/identity.hpp"
#include "platform/install_paths.hpp"
#include "platform/path_text.hpp"
#include "platform/processes.hpp"
#include "service/sign_in.hpp"
#include "support/game_install.hpp"
#include "support/scratch.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempFolder;
using test::write_file;

// The stand-in programs, as absolute Windows paths while the build folder is still the current one.
const fs::path& tasklist_stand_in() {
  static const fs::path program = fs::absolute(QUORVEL_STAND_IN_TASKLIST);
  return program;
}
const fs::path& rundll32_stand_in() {
  static const fs::path program = fs::absolute(QUORVEL_STAND_IN_RUNDLL32);
  return program;
}

// A fresh current folder for the test, the earlier one back afterwards.
class CurrentFolder : public testing::Test {
 protected:
  void SetUp() override {
    tasklist_stand_in();
    rundll32_stand_in();
    previous_ = fs::current_path();
    fs::current_path(folder_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  void put(const fs::path& program, const char* name) { fs::copy_file(program, folder_ / name); }

  // Waits until a program started without waiting for it has written the file and closed it: the
  // stand-in creates `<name>.done` after that, so the file is never read half written.
  std::string written_by_program(const std::string& name) {
    const fs::path done = folder_ / (name + ".done");
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!fs::exists(done) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return fs::exists(done) ? read_file(folder_ / name) : "(never written)";
  }

  // Removes what a stand-in wrote before, so that the next wait is for its next run.
  void forget_written(const std::string& name) {
    fs::remove(folder_ / (name + ".done"));
    fs::remove(folder_ / name);
  }

  TempFolder folder_;
  fs::path previous_;
};

std::string row(const std::string& image) { return "\"" + image + "\",\"4242\",\"Console\",\"1\",\"81,204 K\"\r\n"; }

bool game_running() { return game::is_game_running([] { return running_image_names(); }); }

TEST_F(CurrentFolder, TheGameRunsWhenTasklistNamesItWhole) {
  put(tasklist_stand_in(), "tasklist.exe");
  struct Case {
    std::string list;
    bool running;
  };
  const std::vector<Case> cases{
      {row("Wow.exe"), true},
      {row("WOW.EXE"), true},
      {row("WowT.exe"), true},
      {row("wowb.EXE"), true},
      {row("svchost.exe") + row("explorer.exe") + row("Wow.exe"), true},
      {row("xwow.exe"), false},
      {row("wow.exe.bak"), false},
      {row("Wow"), false},
      {row("svchost.exe") + row("explorer.exe"), false},
      {"", false},
  };
  for (const Case& c : cases) {
    write_file(folder_ / "process-list.txt", c.list);
    forget_written("tasklist-arguments.txt");
    EXPECT_EQ(game_running(), c.running) << c.list;
    EXPECT_EQ(written_by_program("tasklist-arguments.txt"), "/NH\n/FO\nCSV\n");
  }
}

TEST_F(CurrentFolder, ATasklistThatCannotStartMeansTheGameIsNotRunning) {
  write_file(folder_ / "tasklist.exe", row("Wow.exe"));  // named like a program, but none
  EXPECT_TRUE(running_image_names().empty());
  EXPECT_FALSE(game_running());
}

TEST_F(CurrentFolder, TheBrowserOpenerGetsTheAddressAsOneArgument) {
  put(rundll32_stand_in(), "rundll32.exe");
  const std::vector<std::string> urls{
      "https://quorvel.example/account/connect/?code=ABCD-EFGH",
      "https://quorvel.example/a b?q=\"quoted\"&path=C:\\dir\\&end=\\",
      "https://quorvel.example/caf\xC3\xA9",
  };
  for (const std::string& url : urls) {
    forget_written("rundll32-arguments.txt");
    ASSERT_TRUE(open_in_browser(url)) << url;
    EXPECT_EQ(written_by_program("rundll32-arguments.txt"), "url.dll,FileProtocolHandler\n" + url + "\n");
  }
}

TEST_F(CurrentFolder, AnOpenerThatCannotStartGivesTheMessage) {
  write_file(folder_ / "rundll32.exe", "no program");
  auto opened = open_in_browser("https://quorvel.example/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "The browser could not be opened");
}

// Sets COMPUTERNAME in this process (as wide text, so that any letter survives) and puts the
// earlier value back.
class ComputerName {
 public:
  explicit ComputerName(const std::optional<std::wstring>& value) {
    std::wstring old(256, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(L"COMPUTERNAME", old.data(), static_cast<DWORD>(old.size()));
    if (length > 0 && length < old.size()) saved_ = old.substr(0, length);
    ::SetEnvironmentVariableW(L"COMPUTERNAME", value ? value->c_str() : nullptr);
  }
  ~ComputerName() { ::SetEnvironmentVariableW(L"COMPUTERNAME", saved_ ? saved_->c_str() : nullptr); }
  ComputerName(const ComputerName&) = delete;
  ComputerName& operator=(const ComputerName&) = delete;

 private:
  std::optional<std::wstring> saved_;
};

TEST(ComputerNameVariable, NamesTheDeviceCutByCharacters) {
  struct Case {
    const char* what;
    std::optional<std::wstring> variable;
    std::optional<std::string> host;
    std::string device;
  };
  std::string accented;
  for (int i = 0; i < 44; ++i) accented += "\xC3\xA9";
  const std::vector<Case> cases{
      {"set", L"GAMER-PC", "GAMER-PC", "Quorvel Uploader on GAMER-PC"},
      {"unset", std::nullopt, std::nullopt, "Quorvel Uploader on this PC"},
      {"empty", L"", "", "Quorvel Uploader on this PC"},
      {"50 characters", std::wstring(50, L'A'), std::string(50, 'A'), "Quorvel Uploader on " + std::string(44, 'A')},
      {"50 accented letters", std::wstring(50, wchar_t(0xE9)), [] {
         std::string name;
         for (int i = 0; i < 50; ++i) name += "\xC3\xA9";
         return name;
       }(),
       "Quorvel Uploader on " + accented},
      {"an unpaired surrogate", std::wstring{L'P', wchar_t(0xD800), L'C'}, std::nullopt, "Quorvel Uploader on this PC"},
  };
  for (const Case& c : cases) {
    const ComputerName set(c.variable);
    const std::optional<std::string> host = host_name();
    EXPECT_EQ(host, c.host) << c.what;
    EXPECT_EQ(service::device_name(host), c.device) << c.what;
  }
}

TEST(LocalDataFolder, IsTheIdentifierInTheUsersLocalApplicationData) {
  // The system also names the known folder in LOCALAPPDATA; the two must agree.
  std::wstring local(MAX_PATH, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), static_cast<DWORD>(local.size()));
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, local.size());
  local.resize(length);
  const auto folder = default_local_data_dir();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, fs::path(local) / std::string(kAppIdentifier));
  EXPECT_EQ(path_text(*folder), path_text(fs::path(local)) + "\\" + std::string(kAppIdentifier));
}

TEST(DefaultInstallFolders, AreTheTwoProgramFilesFoldersWhateverTheEnvironment) {
  Environment environment = Environment::of_process();
  environment.set("WINEPREFIX", "/prefixes/game");
  const auto folders = default_install_folders(environment);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(path_text(folders[0]), "C:\\Program Files (x86)\\World of Warcraft");
  EXPECT_EQ(path_text(folders[1]), "C:\\Program Files\\World of Warcraft");
  // A flavour folder's path joins its name with a backslash.
  EXPECT_EQ(path_text(folders[0] / "_forever_"), "C:\\Program Files (x86)\\World of Warcraft\\_forever_");
}

TEST(GameDiscovery, AnInstallFolderOutsideAsciiGivesItsFlavourByABackslashJoinedPath) {
  TempFolder temp;
  const std::string install_text = path_text(temp.path()) + "\\Jeux \xC3\xA9t\xC3\xA9\\World of Warcraft";
  const fs::path install = path_from_text(install_text);
  test::write_build_info(install, "Product!STRING:0|Version!STRING:0\nwowf|1.15.2\n");
  const fs::path flavour = test::make_flavor(install, "_forever_", "wowf");

  const auto rows = game::list_flavors(install, system_files());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, install_text + "\\_forever_");
  EXPECT_EQ(rows[0].label, "WoW Forever \xC2\xB7 1.15.2");
  EXPECT_EQ(game::game_folder_into_path(rows[0]), flavour);

  // The variable's text names the same folder.
  Environment environment;
  environment.set("QUORVEL_GAME_ROOT", rows[0].path);
  EXPECT_EQ(game::resolve_game_root(environment, system_files()).value(), flavour);
}

TEST(WideNames, FilesOutsideAsciiAreWrittenListedAndRemoved) {
  TempFolder temp;
  Files& files = system_files();
  const fs::path folder = temp / path_from_text("Caf\xC3\xA9 \xE2\x82\xAC");
  ASSERT_FALSE(files.create_folders(folder, Links::kRefuse, FileAccess::kOwnerOnly));
  const fs::path file = folder / path_from_text("r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80.txt");
  ASSERT_TRUE(files.replace_whole(file, "first", FileAccess::kOwnerOnly));
  ASSERT_TRUE(files.replace_whole(file, "second", FileAccess::kOwnerOnly));
  EXPECT_EQ(files.read_whole(file, 100).value(), "second");
  ASSERT_TRUE(files.append_and_read_back(file, " and more", FileAccess::kOwnerOnly));
  EXPECT_EQ(files.read_whole(file, 100).value(), "second and more");

  auto entries = files.list_folder(folder);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);  // no temporary file left beside it
  EXPECT_EQ(path_text(entries->front().name), "r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80.txt");
  auto status = files.status(file, Links::kRefuse);
  ASSERT_TRUE(status);
  EXPECT_EQ(entries->front().info, *status);  // the same file, size, time and identity
  EXPECT_EQ(status->kind, FileKind::kRegular);
  EXPECT_EQ(status->size, 15u);

  auto canonical = files.canonical(file);
  ASSERT_TRUE(canonical);
  EXPECT_FALSE(path_text(*canonical).starts_with("\\\\?\\")) << path_text(*canonical);
  EXPECT_TRUE(path_is_within(*canonical, files.canonical(temp.path()).value()));
  EXPECT_EQ(canonical->filename(), file.filename());

  EXPECT_FALSE(files.remove_tree(folder));
  EXPECT_FALSE(files.exists_as_anything(folder));
}

TEST(WideNames, ANameWithAnUnpairedSurrogateHasNoExactText) {
  const fs::path name(std::wstring{L'a', wchar_t(0xD800)});
  EXPECT_EQ(exact_path_text(name), std::nullopt);
  EXPECT_EQ(path_text(name), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quorvel::platform
