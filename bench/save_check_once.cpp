// The whole save check once, as a player meets it: a fresh process reads the save through the file
// module and checks it a single time, so that nothing is warm (no heap kept from an earlier check,
// no save generated in the same process). bench/save-check-vs-lua.sh times it against Lua 5.4
// loading the same file.
//
//   save_check_once FILE [THREADS]   THREADS: 1 (the default) for one thread, 0 for every core
//
// Prints the rows sealed and the keys gathered; exits with 1 and the message when the check fails.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "collection/limits.hpp"
#include "platform/file.hpp"
#include "support/thread_executor.hpp"
#include "whole_check.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: save_check_once FILE [THREADS]\n");
    return 2;
  }
  std::size_t threads = 1;
  if (argc == 3) {
    try {
      threads = std::stoul(argv[2]);
    } catch (const std::exception&) {
      std::fprintf(stderr, "THREADS must be a number\n");
      return 2;
    }
  }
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

  auto counts = quorvel::bench::whole_check(*text, parallel_for);
  if (!counts) {
    std::fprintf(stderr, "%s\n", counts.error().c_str());
    return 1;
  }
  std::printf("%zu rows, %zu keys, %zu threads\n", counts->rows, counts->keys, threads);
  return 0;
}
