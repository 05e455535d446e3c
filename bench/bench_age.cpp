// encrypt_to_recipient against the `age` tool on the same 256 MiB plaintext, armoured output both.
// Each run is a process of its own, the two in turns (ours, age, ours, age, ...), so that each
// round sees the machine alike and each run's peak memory is its own (from the system's accounting
// of the ended process, wait4). Both read the plaintext from the same file, which was just written
// and so is in the page cache: ours through the file module, whole, as encrypt_to_recipient takes
// its plaintext in one piece; age in its own pieces. Both times include starting the process, a few
// milliseconds against seconds of work. The output goes nowhere: ours keeps the armoured text in
// memory, as the program does until it sends it; age writes to /dev/null.
//
//   bench_age                 5 rounds; the counters give the median of each side, their ratio
//                             (age / ours, above 1: ours is faster) and the peak memory of each
//   bench_age --encrypt FILE  one run of ours (what the benchmark starts)

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/settings.hpp"
#include "platform/file.hpp"
#include "service/age.hpp"

extern char** environ;

namespace {

constexpr std::size_t kPlaintextSize = 256 * 1024 * 1024;
constexpr int kRounds = 5;
const std::string kRecipient(quorvel::net::kDefaultRecipient);

// The random plaintext, written once in pieces. This process stays small: a process it starts
// begins with its starter's peak memory as its own (the system counts the starter's pages until
// the new program replaces them), which would hide the peak of a leg that needs less.
const std::filesystem::path& plaintext_file() {
  static const std::filesystem::path path = [] {
    auto file = std::filesystem::temp_directory_path() / ("quorvel-bench-age-" + std::to_string(::getpid()));
    if (sodium_init() < 0) std::abort();
    std::ofstream out(file, std::ios::binary);
    std::string piece(1024 * 1024, '\0');
    for (std::size_t written = 0; written < kPlaintextSize; written += piece.size()) {
      randombytes_buf(piece.data(), piece.size());
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    return file;
  }();
  return path;
}

// One run of ours: read the file, encrypt it, keep the result until the process ends.
int encrypt_once(const char* file) {
  auto plaintext = quorvel::platform::system_files().read_whole(file, kPlaintextSize);
  if (!plaintext) {
    std::fprintf(stderr, "the plaintext could not be read\n");
    return 1;
  }
  auto armoured = quorvel::service::encrypt_to_recipient(*plaintext, kRecipient);
  if (!armoured) {
    std::fprintf(stderr, "%s\n", armoured.error().c_str());
    return 1;
  }
  benchmark::DoNotOptimize(armoured->data());
  return 0;
}

struct Run {
  double ms = 0;           // from starting the process to its end
  double peak_mib = 0;     // its peak resident memory
};

// Starts `program` (looked up on PATH) with `args` and waits for it; none when it failed.
std::optional<Run> run_process(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return Run{std::chrono::duration<double, std::milli>(end - start).count(),
             static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_EncryptToRecipientAgainstAgeTool(benchmark::State& state) {
  const std::string file = plaintext_file().string();
  std::vector<double> ours_ms, age_ms;
  double ours_peak = 0, age_peak = 0;
  for (auto _ : state) {
    auto ours = run_process({"/proc/self/exe", "--encrypt", file});
    auto age = run_process({"age", "-r", kRecipient, "-a", "-o", "/dev/null", file});
    if (!ours || !age) {
      state.SkipWithError(!ours ? "encrypt_to_recipient failed" : "age failed or could not start");
      break;
    }
    state.SetIterationTime(ours->ms / 1000.0);
    ours_ms.push_back(ours->ms);
    age_ms.push_back(age->ms);
    ours_peak = std::max(ours_peak, ours->peak_mib);
    age_peak = std::max(age_peak, age->peak_mib);
  }
  if (!ours_ms.empty()) {
    state.counters["ours_median_ms"] = median(ours_ms);
    state.counters["age_median_ms"] = median(age_ms);
    state.counters["age_over_ours"] = median(age_ms) / median(ours_ms);
    state.counters["ours_peak_MiB"] = ours_peak;
    state.counters["age_peak_MiB"] = age_peak;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPlaintextSize));
}
BENCHMARK(BM_EncryptToRecipientAgainstAgeTool)
    ->Iterations(kRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--encrypt") return encrypt_once(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove(plaintext_file(), ignored);
  return 0;
}
