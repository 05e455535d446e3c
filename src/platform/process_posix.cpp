#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#include "platform/process.hpp"

namespace quorvel::platform {

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void end_process_now(int code) {
  std::fflush(nullptr);
  _exit(code);
}

StopRequests::StopRequests() {
  // Blocked in every thread, so that the one waiting thread takes them with sigwait.
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopRequests::wait() const {
  const sigset_t set = stop_signals();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
}

// To the process, not to this thread: the signal stays pending until the waiting thread takes it,
// as every thread has it blocked.
void StopRequests::request() const { ::kill(::getpid(), SIGTERM); }

}  // namespace quorvel::platform
