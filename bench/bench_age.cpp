// encrypt_to_recipient against the `age` tool on the same 256 MiB plaintext, armoured output both.
// The tool reads the plaintext from a file and writes to /dev/null; its time includes starting the
// process, a few milliseconds against seconds of work.

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "service/age.hpp"
#include "net/settings.hpp"

extern char** environ;

namespace {

constexpr std::size_t kPlaintextSize = 256 * 1024 * 1024;
const std::string kRecipient(quorvel::net::kDefaultRecipient);

const std::string& plaintext() {
  static const std::string text = [] {
    std::string bytes(kPlaintextSize, '\0');
    if (sodium_init() < 0) std::abort();
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
  }();
  return text;
}

const std::filesystem::path& plaintext_file() {
  static const std::filesystem::path path = [] {
    auto file = std::filesystem::temp_directory_path() / ("quorvel-bench-age-" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary).write(plaintext().data(), static_cast<std::streamsize>(plaintext().size()));
    return file;
  }();
  return path;
}

void BM_EncryptToRecipient(benchmark::State& state) {
  const std::string& text = plaintext();
  for (auto _ : state) {
    auto armoured = quorvel::service::encrypt_to_recipient(text, kRecipient);
    if (!armoured) {
      state.SkipWithError(armoured.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(armoured->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_EncryptToRecipient)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AgeTool(benchmark::State& state) {
  std::string file = plaintext_file().string();
  std::string program = "age";
  std::string r = "-r";
  std::string recipient = kRecipient;
  std::string armour = "-a";
  std::string o = "-o";
  std::string null = "/dev/null";
  char* argv[] = {program.data(), r.data(), recipient.data(), armour.data(), o.data(), null.data(), file.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "age", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("age could not start");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("age failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kPlaintextSize));
}
BENCHMARK(BM_AgeTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Prints the ratio of the two after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ours = times_.find("BM_EncryptToRecipient/iterations:3/real_time");
    auto tool = times_.find("BM_AgeTool/iterations:3/real_time");
    if (ours != times_.end() && tool != times_.end() && ours->second > 0) {
      std::printf("age tool time / encrypt_to_recipient time = %.2f (above 1: ours is faster)\n",
                  tool->second / ours->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove(plaintext_file(), ignored);
  return 0;
}
