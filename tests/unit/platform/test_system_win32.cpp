// The Windows bodies against the system's own mechanisms (run under Wine): the process list from
// tasklist and the browser through rundll32, both started from the system folder that the command
// context names, where stand-ins record which copy of them ran and how; the computer name and other
// variables, the local application-data folder, files with names outside ASCII, and game folders on
// a network share or behind a device prefix.

// Lean: the full header defines `interface` as a keyword-like macro, which the game-install helper
// uses as a name.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/status_commands.hpp"
#include "game/game_commands.hpp"
#include "game/game_folder.hpp"
#include "game/game_running.hpp"
#include "net/client.hpp"
#include "net/command_context.hpp"
#include "platform/absolute_path.hpp"
#include "platform/local_data.hpp"
#include "platform/file.hpp"
#include "platform/host_name.hpp"
#include "platform/identity.hpp"
#include "platform/install_paths.hpp"
#include "platform/path_text.hpp"
#include "platform/processes.hpp"
#include "platform/self_exe.hpp"
#include "platform/system_folder.hpp"
#include "service/sign_in.hpp"
#include "support/game_install.hpp"
#include "support/hang_limit.hpp"
#include "support/scratch.hpp"
#include "support/test_context.hpp"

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

// The program's process list and browser opener, with a folder of the test's own as the system
// folder; a fresh working folder for the test, the earlier one back afterwards.
class SystemPrograms : public testing::Test {
 protected:
  void SetUp() override {
    tasklist_stand_in();
    rundll32_stand_in();
    previous_ = fs::current_path();
    fs::create_directories(system_);
    fs::current_path(folder_.path());
    context_.system_folder = system_;
  }
  void TearDown() override {
    fs::current_path(previous_);
    for (const fs::path& copy : placed_) fs::remove(copy);
  }

  // A copy of the program under the name in the folder, removed after the test.
  void put(const fs::path& program, const fs::path& folder, const char* name) {
    fs::copy_file(program, folder / name, fs::copy_options::overwrite_existing);
    placed_.push_back(folder / name);
  }

  bool game_running() const { return game::is_game_running(context_.running_images); }

  // Waits until a program started without waiting for it has written the file and closed it: the
  // stand-in creates `<name>.done` after that, so the file is never read half written.
  std::string written_by_program(const std::string& name) {
    const fs::path done = folder_ / (name + ".done");
    const auto deadline = std::chrono::steady_clock::now() + test::kHangLimit;
    while (!fs::exists(done) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return fs::exists(done) ? read_file(folder_ / name) : "(never written)";
  }

  // What a stand-in recorded: the program that ran and, one per line, its arguments.
  struct Started {
    fs::path program;
    std::string arguments;
  };
  Started started(const std::string& record_name) { return started_from(written_by_program(record_name)); }
  // The process list waits for its tasklist to end, so what that wrote is whole once the list is
  // taken, or was never written.
  Started listed() {
    const fs::path record = folder_ / "tasklist-arguments.txt";
    return started_from(fs::exists(record) ? read_file(record) : "(never written)");
  }
  static Started started_from(const std::string& record) {
    const std::size_t line_end = record.find('\n');
    if (line_end == std::string::npos) return {{}, record};
    return {path_from_text(record.substr(0, line_end)), record.substr(line_end + 1)};
  }

  // Whether the stand-in that ran is the one in the system folder.
  bool ran_from_system_folder(const Started& run, const char* name) const {
    std::error_code error;
    return fs::equivalent(run.program, system_ / name, error);
  }

  // Removes what a stand-in wrote before, so that the next wait is for its next run.
  void forget_written(const std::string& name) {
    fs::remove(folder_ / (name + ".done"));
    fs::remove(folder_ / name);
  }

  TempFolder folder_;
  fs::path system_ = folder_ / "system";
  net::CommandContext context_;
  fs::path previous_;
  std::vector<fs::path> placed_;
};

std::string row(const std::string& image) { return "\"" + image + "\",\"4242\",\"Console\",\"1\",\"81,204 K\"\r\n"; }

TEST_F(SystemPrograms, TheGameRunsWhenTheSystemFoldersTasklistNamesItWhole) {
  put(tasklist_stand_in(), system_, "tasklist.exe");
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
      {"INFO: \"x\r\n" + row("WoW.exe"), true},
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
    const Started run = listed();
    EXPECT_TRUE(ran_from_system_folder(run, "tasklist.exe")) << run.program;
    EXPECT_EQ(run.arguments, "/NH\n/FO\nCSV\n");
  }
}

// The places the system looks in for a program named without its folder, before its own folders.
TEST_F(SystemPrograms, ACopyBesideTheProgramOrInTheWorkingFolderIsNeverStarted) {
  const fs::path program_folder = running_program_path().value().parent_path();
  put(tasklist_stand_in(), system_, "tasklist.exe");
  put(rundll32_stand_in(), system_, "rundll32.exe");
  write_file(folder_ / "process-list.txt", row("Wow.exe"));
  for (const fs::path& place : {program_folder, folder_.path()}) {
    put(tasklist_stand_in(), place, "tasklist.exe");
    put(rundll32_stand_in(), place, "rundll32.exe");

    forget_written("tasklist-arguments.txt");
    EXPECT_TRUE(game_running()) << place;
    const Started list_run = listed();
    EXPECT_TRUE(ran_from_system_folder(list_run, "tasklist.exe")) << place << ": " << list_run.program;

    forget_written("rundll32-arguments.txt");
    ASSERT_TRUE(context_.open_browser("https://quorvel.example/account/")) << place;
    const Started opened = started("rundll32-arguments.txt");
    EXPECT_TRUE(ran_from_system_folder(opened, "rundll32.exe")) << place << ": " << opened.program;
    EXPECT_EQ(opened.arguments, "url.dll,FileProtocolHandler\nhttps://quorvel.example/account/\n");

    for (const char* name : {"tasklist.exe", "rundll32.exe"}) fs::remove(place / name);
  }
}

TEST_F(SystemPrograms, ATasklistThatIsMissingOrCannotStartMeansTheGameIsNotRunning) {
  put(tasklist_stand_in(), folder_.path(), "tasklist.exe");  // where the system would look first
  write_file(folder_ / "process-list.txt", row("Wow.exe"));
  EXPECT_TRUE(running_image_names(system_).empty());
  EXPECT_FALSE(game_running());
  write_file(system_ / "tasklist.exe", row("Wow.exe"));  // named like a program, but none
  EXPECT_TRUE(running_image_names(system_).empty());
  EXPECT_FALSE(game_running());
  // No system folder: nothing to start.
  context_.system_folder.clear();
  EXPECT_FALSE(game_running());
}

TEST_F(SystemPrograms, TheBrowserOpenerGetsTheAddressAsOneArgument) {
  put(rundll32_stand_in(), system_, "rundll32.exe");
  const std::vector<std::string> urls{
      "https://quorvel.example/account/connect/?code=ABCD-EFGH",
      "https://quorvel.example/a b?q=\"quoted\"&path=C:\\dir\\&end=\\",
      "https://quorvel.example/caf\xC3\xA9",
  };
  for (const std::string& url : urls) {
    forget_written("rundll32-arguments.txt");
    ASSERT_TRUE(context_.open_browser(url)) << url;
    const Started run = started("rundll32-arguments.txt");
    ASSERT_TRUE(ran_from_system_folder(run, "rundll32.exe")) << run.program;
    EXPECT_EQ(run.arguments, "url.dll,FileProtocolHandler\n" + url + "\n");
  }
}

TEST_F(SystemPrograms, AnOpenerThatIsMissingOrCannotStartGivesTheMessage) {
  put(rundll32_stand_in(), folder_.path(), "rundll32.exe");  // where the system would look first
  const auto open = [&] { return context_.open_browser("https://quorvel.example/"); };
  const auto refused = [](const std::expected<void, std::string>& opened) {
    return !opened && opened.error() == "The browser could not be opened";
  };
  EXPECT_TRUE(refused(open()));
  write_file(system_ / "rundll32.exe", "no program");
  EXPECT_TRUE(refused(open()));
  context_.system_folder.clear();
  EXPECT_TRUE(refused(open()));
}

TEST(SystemFolder, IsTheSystemsAndHoldsItsProgramsForTheProgramsContext) {
  const fs::path folder = system_folder();
  std::wstring expected(MAX_PATH, L'\0');
  expected.resize(::GetSystemDirectoryW(expected.data(), MAX_PATH));
  EXPECT_EQ(folder, fs::path(expected));
  for (const char* name : {"tasklist.exe", "rundll32.exe"}) EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
  const net::CommandContext context;
  EXPECT_EQ(context.system_folder, folder);
}

// Sets a variable in this process (as wide text, so that any code unit survives) and puts the
// earlier value back.
class WideVariable {
 public:
  WideVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
    std::wstring old(1024, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, old.data(), static_cast<DWORD>(old.size()));
    if (length > 0 && length < old.size()) saved_ = old.substr(0, length);
    ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ~WideVariable() { ::SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }
  WideVariable(const WideVariable&) = delete;
  WideVariable& operator=(const WideVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

TEST(EnvironmentVariable, AValueThatIsNoUnicodeTextGivesTheDefault) {
  struct Case {
    const char* what;
    std::optional<std::wstring> variable;
    std::string value;
  };
  const std::wstring before = L"https://example.test/";
  const std::wstring after = L"/account/";
  const std::vector<Case> cases{
      {"an unpaired high surrogate", before + wchar_t(0xD800) + after, "https://default.test"},
      {"an unpaired low surrogate", before + wchar_t(0xDC00) + after, "https://default.test"},
      {"a pair the wrong way round", before + wchar_t(0xDE00) + wchar_t(0xD83D) + after, "https://default.test"},
      {"a surrogate at the end", before + wchar_t(0xDBFF), "https://default.test"},
      {"a pair", before + wchar_t(0xD83D) + wchar_t(0xDE00) + after, "https://example.test/\xF0\x9F\x98\x80/account/"},
      {"an accented letter", before + wchar_t(0xE9), "https://example.test/\xC3\xA9"},
      {"empty", L"", "https://default.test"},
      {"unset", std::nullopt, "https://default.test"},
  };
  for (const Case& c : cases) {
    const WideVariable set(L"QUORVEL_SITE_URL", c.variable);
    const Environment environment = Environment::of_process();
    EXPECT_EQ(net::env_or_default(environment, "QUORVEL_SITE_URL", "https://default.test"), c.value) << c.what;
    // Set all the same: the value is not the variable's absence.
    EXPECT_EQ(environment.get("QUORVEL_SITE_URL").has_value(), c.variable.has_value()) << c.what;
  }
}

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
    const WideVariable set(L"COMPUTERNAME", c.variable);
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

TEST(AbsolutePath, IsADriveWithItsRootAShareOrADevicePath) {
  for (const char* text : {"C:\\", "c:/games", "C:\\Program Files\\World of Warcraft", "\\\\server\\share",
                           "\\\\server\\share\\WoW", "//server/share", "\\\\?\\C:\\WoW",
                           "\\\\?\\UNC\\server\\share\\WoW", "\\\\.\\pipe\\x"}) {
    EXPECT_TRUE(is_absolute_path(path_from_text(text))) << text;
  }
  for (const char* text : {"", "WoW", "WoW\\_forever_", "./WoW", "C:", "C:WoW", "C:WoW\\_forever_", "\\WoW",
                           "/WoW", "\\\\", "\\\\\\WoW", "1:\\WoW"}) {
    EXPECT_FALSE(is_absolute_path(path_from_text(text))) << text;
  }
}

// The game folder's commands as the program runs them, with a data folder of the test's own.
class GameFolderCommands : public testing::Test {
 protected:
  GameFolderCommands() { context_.set_data_folder(temp_ / "data"); }

  // A flavour folder with two accounts under the install folder.
  static fs::path make_game(const fs::path& install) {
    const fs::path flavour = test::make_flavor(install, "_forever_", "wowf");
    for (const char* account : {"ACCOUNT-TWO", "ACCOUNT-ONE"}) {
      fs::create_directories(flavour / "WTF" / "Account" / account);
    }
    return flavour;
  }

  TempFolder temp_;
  test::TestContext context_{2, 2};
};

// A network share as Wine maps one: \\server\share is the prefix's dosdevices\unc\server\share, a
// server name of the test's own, removed afterwards.
class NetworkShare {
 public:
  explicit NetworkShare(const TempFolder& unique) : server_("quorvel-" + unique.path().filename().string()) {
    const std::optional<std::string> prefix = Environment::of_process().get("WINEPREFIX");
    if (!prefix) throw std::runtime_error("WINEPREFIX is not set: these tests run under scripts/wine-run");
    std::string prefix_path = "Z:" + *prefix;
    std::replace(prefix_path.begin(), prefix_path.end(), '/', '\\');
    server_folder_ = path_from_text(prefix_path) / "dosdevices" / "unc" / path_from_text(server_);
    fs::create_directories(server_folder_ / "games");
  }
  ~NetworkShare() {
    std::error_code ignored;
    fs::remove_all(server_folder_, ignored);
  }
  NetworkShare(const NetworkShare&) = delete;
  NetworkShare& operator=(const NetworkShare&) = delete;

  // The share's folder as the Linux side holds it.
  fs::path folder() const { return server_folder_ / "games"; }
  // The share's name, \\server\games.
  std::string name() const { return "\\\\" + server_ + "\\games"; }
  const std::string& server() const { return server_; }

 private:
  std::string server_;
  fs::path server_folder_;
};

TEST_F(GameFolderCommands, AFolderOnANetworkShareOrBehindADevicePrefixIsTakenAndItsAccountsListed) {
  const NetworkShare share(temp_);
  make_game(share.folder() / "WoW");
  const fs::path local = make_game(temp_ / "WoW");
  ASSERT_TRUE(fs::is_directory(path_from_text(share.name() + "\\WoW\\_forever_\\WTF")));
  const std::vector<std::string> folders{
      share.name() + "\\WoW\\_forever_",
      "\\\\?\\UNC\\" + share.server() + "\\games\\WoW\\_forever_",
      "\\\\?\\" + path_text(local),
  };
  for (const std::string& folder : folders) {
    auto saved = game::set_game_root(context_, folder);
    ASSERT_TRUE(saved) << folder << ": " << saved.error();
    EXPECT_EQ(*saved, folder);
    EXPECT_EQ(read_file(temp_ / "data" / "game-folder.txt"), folder);
    EXPECT_EQ(game::game_folder(context_.environment, system_files()), folder);
    auto accounts = app::list_accounts(context_);
    ASSERT_TRUE(accounts) << folder << ": " << accounts.error();
    EXPECT_EQ(*accounts, (std::vector<std::string>{"ACCOUNT-ONE", "ACCOUNT-TWO"})) << folder;
  }
}

TEST_F(GameFolderCommands, AFolderRelativeToTheWorkingFolderOrDriveIsRefusedThoughItExists) {
  make_game(temp_ / "WoW");
  const std::string temp_text = path_text(temp_.path());
  ASSERT_EQ(temp_text.substr(1, 2), ":\\");
  const fs::path previous = fs::current_path();
  fs::current_path(temp_.path());
  const std::vector<std::string> refused{
      "WoW\\_forever_",
      temp_text.substr(0, 2) + "WoW\\_forever_",              // the drive's working folder
      temp_text.substr(2) + "\\WoW\\_forever_",             // the working drive's root
  };
  for (const std::string& folder : refused) {
    EXPECT_TRUE(fs::is_directory(path_from_text(folder + "\\WTF"))) << folder;
    auto saved = game::set_game_root(context_, folder);
    ASSERT_FALSE(saved) << folder;
    EXPECT_EQ(saved.error(), "That folder does not hold the game's WTF or Interface folder") << folder;
  }
  fs::current_path(previous);
  EXPECT_FALSE(fs::exists(temp_ / "data" / "game-folder.txt"));
}

}  // namespace
}  // namespace quorvel::platform
