#pragma once
// Starts a program with its standard output into a pipe and reads the first line it writes: how a
// benchmark learns what a program it started measured, or that it is ready.

#include <spawn.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace quorvel::bench {

struct StartedProgram {
  pid_t pid = -1;  // -1 when it could not be started
  std::string first_line;
};

// `env` as execve takes it; the program keeps running after its first line (or its end).
inline StartedProgram start_and_read_first_line(std::string program, char** env = environ) {
  StartedProgram started;
  int out[2];
  if (::pipe(out) != 0) return started;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {program.data(), nullptr};
  const int spawned = ::posix_spawn(&started.pid, program.c_str(), &actions, nullptr, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) started.pid = -1;
  char c;
  while (started.pid > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') started.first_line.push_back(c);
  ::close(out[0]);
  return started;
}

}  // namespace quorvel::bench
