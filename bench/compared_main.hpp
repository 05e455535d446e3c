#pragma once
// The main of a benchmark program that compares our code with a peer in one run. Unless the
// command line says otherwise (its flags come later and win), every benchmark runs 10 times, the
// repetitions of all benchmarks in a random interleaved order so that a slow spell of a shared
// machine falls on both sides alike, and the console shows the aggregates of the repetitions: the
// median is the figure to compare. --benchmark_out=FILE still records every repetition.
#include <benchmark/benchmark.h>

#include <vector>

namespace quorvel::bench {

inline int run_compared(int argc, char** argv) {
  static char repetitions[] = "--benchmark_repetitions=10";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_display_aggregates_only=true";
  std::vector<char*> args = {argv[0], repetitions, interleaving, aggregates};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace quorvel::bench
