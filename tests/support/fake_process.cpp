/*
 * Starts a copy of the sleep program under a chosen name and holds the constructor until /proc
 * shows that name and the argument list, so a test that scans processes finds them at once. The
 * destructor kills and reaps the child by its stored pid.
 */
#include "support/fake_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/scratch.hpp"

extern char** environ;

namespace quorvel::test {

namespace {

std::filesystem::path sleep_program() {
  for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  throw std::runtime_error("no sleep program");
}

}  // namespace

FakeProcess::FakeProcess(const std::filesystem::path& folder, const std::string& file_name,
                         std::optional<std::string> argv0, std::chrono::seconds lifetime) {
  const auto image = folder / file_name;
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(sleep_program(), image, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(image, std::filesystem::perms::owner_all);

  std::string first = argv0.value_or(file_name);
  std::string seconds = std::to_string(lifetime.count());
  // argv points into first and seconds, so both strings must stay alive and unchanged until the
  // spawn call returns.
  std::vector<char*> argv = {first.data(), seconds.data(), nullptr};
  if (::posix_spawn(&pid_, image.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + image.string());
  }
  // glibc returns from posix_spawn once the exec has begun, and the kernel sets the new name
  // before it lays out the new argument list: wait until both show.
  const std::string comm = file_name.substr(0, 15) + "\n";
  // /proc ends each argument with a NUL: a.exe run for 60 seconds shows a.exe, NUL, 60, NUL.
  const std::string cmdline = first + '\0' + seconds + '\0';
  const auto proc = std::filesystem::path("/proc") / std::to_string(pid_);
  // 500 tries 10 ms apart wait about five seconds; a read that throws counts as not ready yet.
  for (int i = 0; i < 500; ++i) {
    try {
      if (read_file(proc / "comm") == comm && read_file(proc / "cmdline") == cmdline) return;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  throw std::runtime_error("the child never took its name");
}

FakeProcess::~FakeProcess() {
  // kill with -1 would signal every process the user may signal, and with 0 the whole process
  // group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace quorvel::test
