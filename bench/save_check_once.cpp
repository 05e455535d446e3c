// The whole save check once, as a player meets it: a fresh process reads the save through the file
// module and checks it a single time, so that nothing is warm (no heap kept from an earlier check,
// no save generated in the same process). bench/save-check-vs-lua.sh times it against Lua 5.4
// loading the same file.
//
//   save_check_once FILE [THREADS [CHECKS [kept|fresh]]]
//     THREADS: 1 (the default) for one thread, 0 for every core
//     CHECKS:  how many checks in turn in this one process (1 by default); each prints its time and
//              the page faults it took, so that a later check shows what the first one left it
//     kept:    the checks share their memory, as the program's save check does (the default);
//     fresh:   each check takes its memory anew and frees it
//
// Prints the rows sealed and the keys gathered; exits with 1 and the message when the check fails.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "collection/limits.hpp"
#include "platform/file.hpp"
#include "support/thread_executor.hpp"
#include "whole_check.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "kept") != 0 && std::strcmp(argv[4], "fresh") != 0)) {
    std::fprintf(stderr, "usage: save_check_once FILE [THREADS [CHECKS [kept|fresh]]]\n");
    return 2;
  }
  std::size_t threads = 1;
  std::size_t checks = 1;
  try {
    if (argc >= 3) threads = std::stoul(argv[2]);
    if (argc >= 4) checks = std::stoul(argv[3]);
  } catch (const std::exception&) {
    std::fprintf(stderr, "THREADS and CHECKS must be numbers\n");
    return 2;
  }
  const bool kept = argc < 5 || std::strcmp(argv[4], "kept") == 0;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());

  auto text = quorvel::platform::system_files().read_whole(argv[1], quorvel::collection::kMaxSaveBytes);
  if (!text) {
    std::fprintf(stderr, "the save could not be read\n");
    return 1;
  }
  // One thread is the library's own sequential walk, with no executor at all.
  std::optional<quorvel::test_support::ThreadExecutor> executor;
  quorvel::collection::ParallelFor parallel_for;
  if (threads > 1) parallel_for = executor.emplace(threads).parallel_for();

  quorvel::collection::CheckMemory memory;
  auto minor_faults = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  };
  for (std::size_t check = 1; check <= checks; ++check) {
    const long faults_before = minor_faults();
    const auto start = std::chrono::steady_clock::now();
    auto counts = quorvel::bench::whole_check(*text, parallel_for, kept ? &memory : nullptr);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    const long faults = minor_faults() - faults_before;
    if (!counts) {
      std::fprintf(stderr, "%s\n", counts.error().c_str());
      return 1;
    }
    std::printf("%zu rows, %zu keys, %zu threads", counts->rows, counts->keys, threads);
    if (checks > 1) std::printf(", check %zu: %.2f ms, %ld page faults", check, took.count(), faults);
    std::printf("\n");
  }
  return 0;
}
