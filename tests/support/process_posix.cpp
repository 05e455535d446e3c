/*
 * Runs child processes on POSIX systems in three ways: a program run to its end with its output
 * collected, a program started and left to the caller to wait for, and a job run in a forked copy
 * of the test under a file size limit. The first and the last share one pattern: close the
 * parent's write end, read the pipe until it ends, then reap the child. Reading first matters,
 * since a child with more output than the pipe holds could not finish otherwise.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "support/child_process.hpp"

extern char** environ;

namespace quorvel::test {

namespace {

// Everything until the other end is closed; closes this end.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that every write end is closed, including those a grandchild inherited; a real
    // error ends the loop too and keeps what was read so far.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

int wait_for(pid_t pid) {
  int status = 0;
  // A signal that interrupts the wait is no result, so the wait is repeated until the child is
  // reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv) {
  ProcessResult result;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a program that asks for input sees its end at once and does
  // not hang the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawnp returns the error number itself. No child exists in this case, so there is
  // nothing to wait for and the exit code stays -1.
  if (error != 0) {
    ::close(pipe_fds[0]);
    result.output = "could not start " + argv[0];
    return result;
  }
  result.output = read_to_end(pipe_fds[0]);
  const int status = wait_for(pid);
  // A program ended by a signal has no exit code and keeps the -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::string tool_path(const std::filesystem::path& path) { return path.string(); }

bool under_wine() { return false; }

std::vector<std::string> environment_without(const std::vector<std::string_view>& dropped) {
  std::vector<std::string> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    bool drop = false;
    // A match with one prefix is enough to drop the entry, and an empty list of prefixes keeps the
    // full environment.
    for (std::string_view prefix : dropped) drop = drop || text.starts_with(prefix);
    if (!drop) kept.emplace_back(text);
  }
  return kept;
}

pid_t start_program(const std::filesystem::path& program, std::vector<std::string> args,
                    std::vector<std::string> env, const posix_spawn_file_actions_t* actions) {
  args.insert(args.begin(), program.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // Unlike run_process this does not search PATH, so `program` must be a path. The environment is
  // exactly `env`, with nothing added from the test's own.
  if (::posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// The limit binds only the forked child, so the test itself can go on writing files of any size.
// What the job changes in memory is lost with the child; only its returned text comes back,
// through the pipe.
ChildEnd run_with_file_limit(std::uint64_t max_file_bytes, bool killed_at_limit,
                             const std::function<std::string()>& job) {
  ChildEnd end;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return end;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // Soft and hard limit are the same, so the job cannot simply raise the soft one again. With
    // the signal ignored, a write past the limit fails with EFBIG and the job sees an ordinary
    // error.
    const rlimit size{max_file_bytes, max_file_bytes};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(2);
    // The signal of a write past the limit would dump core; a kill leaves no core and no clean-up.
    std::signal(SIGXFSZ, killed_at_limit ? +[](int) { ::raise(SIGKILL); } : SIG_IGN);
    // Marked, so that an empty answer is told from none.
    std::string answer = "=";
    // The child leaves through _exit on each path, so it never returns into the test runner and
    // runs none of its exit handlers.
    try {
      answer += job();
    } catch (...) {
      ::_exit(3);
    }
    // A pipe may take only part of a long answer, so the rest is sent in further rounds.
    for (std::string_view rest = answer; !rest.empty();) {
      const ssize_t n = ::write(pipe_fds[1], rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(4);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return end;
  }
  const std::string text = read_to_end(pipe_fds[0]);
  const int status = wait_for(pid);
  end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  // An answer counts only after exit code 0 and with the mark in front: "=" gives an empty text
  // and "=ok" gives "ok", while a job that threw leaves the answer unset.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && text.starts_with('=')) end.answer = text.substr(1);
  return end;
}

}  // namespace quorvel::test
