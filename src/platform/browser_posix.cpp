/*
 * Starts xdg-open directly with the URL as one argument, then leaves a detached thread to collect
 * its exit status.
 */
#include "platform/browser.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

extern char** environ;

namespace quorvel::platform {

std::expected<void, std::string> open_in_browser(std::string_view url, const std::filesystem::path&) {
  std::string program = "xdg-open";
  std::string argument(url);
  char* argv[] = {program.data(), argument.data(), nullptr};

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::unexpected("The browser could not be opened");
  // The opener gets the standard handles and nothing else of ours (sockets, the report log).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // The error comes back as the result, not in errno; zero means pid is set.
  int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected("The browser could not be opened");

  // Unless waited for, the ended child would stay a zombie; pid is copied because this function
  // may return first.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace quorvel::platform
