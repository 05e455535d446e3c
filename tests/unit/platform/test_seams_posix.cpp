// What only POSIX systems have: path names that are bytes, the game's install folders inside the
// Wine prefix, files only their owner may read, and errno as the system's last error.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/install_paths.hpp"
#include "platform/last_error.hpp"
#include "platform/path_text.hpp"
#include "platform/posix/local_socket.hpp"
#include "platform/instance_lock.hpp"
#include "support/scratch.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// Fixes what the callers see where POSIX differs: a name with a stray byte gets a replacement
// character in its readable text and no exact text at all. The other tests set variables in an
// environment of their own and work on a scratch folder, so the user's real prefix and files play
// no part.
TEST(PathText, ABadByteOfANameBecomesAReplacementOrHasNoExactText) {
  EXPECT_EQ(path_text(fs::path("/games") / "a\xFE"), "/games/a\xEF\xBF\xBD");
  EXPECT_EQ(exact_path_text(fs::path("/games") / "a\xFE"), std::nullopt);
}

TEST(DefaultInstallFolders, LieInTheWinePrefix) {
  const std::vector<std::string> tails{"/drive_c/Program Files (x86)/World of Warcraft",
                                       "/drive_c/Program Files/World of Warcraft"};
  {
    Environment environment;
    environment.set("WINEPREFIX", "/prefixes/game");
    environment.set("HOME", "/home/player");
    EXPECT_EQ(default_install_folders(environment),
              (std::vector<fs::path>{"/prefixes/game" + tails[0], "/prefixes/game" + tails[1]}));
  }
  // An empty WINEPREFIX counts the same as an unset one: both fall back to ".wine" under HOME,
  // since an empty prefix would otherwise give paths from the root.
  for (const std::optional<std::string>& unset : {std::optional<std::string>(""), std::optional<std::string>()}) {
    Environment environment;
    environment.set("WINEPREFIX", unset);
    environment.set("HOME", "/home/player");
    EXPECT_EQ(default_install_folders(environment),
              (std::vector<fs::path>{"/home/player/.wine" + tails[0], "/home/player/.wine" + tails[1]}));
  }
  Environment environment;
  environment.set("WINEPREFIX", std::nullopt);
  environment.set("HOME", std::nullopt);
  // With neither variable there is no place to start from, so the list is empty and no relative
  // path is made up.
  EXPECT_TRUE(default_install_folders(environment).empty());
}

TEST(ReplaceFileWhole, ASecretIsForItsOwnerOnly) {
  test::TempFolder temp;
  const auto target = temp / "game-folder.txt";
  EXPECT_TRUE(system_files().replace_whole(target, "first text", FileAccess::kOwnerOnly));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LastSystemError, IsTheNumberOfTheCallThatFailed) {
  test::TempFolder temp;
  ASSERT_TRUE(system_files().replace_whole(temp / "plain file", "text", FileAccess::kOwnerOnly));
  struct Case {
    const char* what;
    std::function<bool()> fails;
    unsigned long number;
  };
  // Connecting to a path that is missing gives ENOENT, while a path that exists but has no
  // listening socket behind it gives ECONNREFUSED.
  const Case cases[] = {
      {"a lock file in a missing folder", [&] { return !InstanceLock::open(temp / "missing" / "a.lock"); }, ENOENT},
      {"a socket where there is none", [&] { return !LocalConnection::connect(temp / "none.sock"); }, ENOENT},
      {"a socket that is a plain file", [&] { return !LocalConnection::connect(temp / "plain file"); },
       ECONNREFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case: two cases in a row expect ENOENT, and a number left by the first
    // would let the second pass.
    errno = 0;
    ASSERT_TRUE(c.fails());
    // The failed result is destroyed before this line, so its cleanup must not disturb errno
    // either.
    EXPECT_EQ(last_system_error(), c.number);
  }
}

}  // namespace
}  // namespace quorvel::platform
