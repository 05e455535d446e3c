/*
 * Starts programs through posix_spawn and builds the environment they get. run_process collects
 * the output and waits for the end, while start_program returns at once with a process id that the
 * caller has to wait for.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace quorvel::test {

ProcessResult run_process(const std::vector<std::string>& argv) {
  ProcessResult result;
  std::vector<char*> args;
  // The pointers refer to the strings in `argv`, which outlive the spawn call; the const is cast
  // away only to fit the C signature.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the program. The copies made as 1 and 2
  // stay open there, as dup2 does not carry the flag over.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (error != 0) {
    ::close(pipe_fds[0]);
    result.output = "could not start " + argv[0];
    return result;
  }
  char buffer[4096];
  // Reading comes before waiting: a program that fills the pipe would block on its write and never
  // exit if nobody read.
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::vector<std::string> environment_without(const std::vector<std::string_view>& dropped) {
  std::vector<std::string> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    bool drop = false;
    // Entries look like NAME=value, so the prefix "HOME=" drops just that variable, while "LC_"
    // drops the whole group.
    for (std::string_view prefix : dropped) drop = drop || text.starts_with(prefix);
    if (!drop) kept.emplace_back(text);
  }
  return kept;
}

pid_t start_program(const std::filesystem::path& program, std::vector<std::string> args,
                    std::vector<std::string> env, const posix_spawn_file_actions_t* actions) {
  // The program's path becomes argument zero. Both lists are taken by value, which gives writable
  // strings for the pointer arrays.
  args.insert(args.begin(), program.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

}  // namespace quorvel::test
