// Combat-log preparation on one thread: split and rewrite a large generated log read from disk,
// and gzip-then-Base64 every chunk as it comes, dropping it afterwards; and the upload's whole
// preparation (prepare_combat_log), which also digests and encrypts every part. The log is written once to a file that bench/combat-log-vs-gzip.sh
// also hands to gzip and libdeflate-gzip.
//
//   QUORVEL_BENCH_COMBAT_LOG_MIB   size of the generated log (default 256; 2048 for the 2 GiB case)
//   QUORVEL_BENCH_COMBAT_LOG_FILE  where the log is kept (default in the temporary folder)
//   --generate-only                write the log if it is missing, then stop
//
// Lines average about 290 bytes; most are the player's own fights. The pseudonym is SHA-256 of a
// per-user key and the GUID, as the upload computes it, once per GUID field or remembered per GUID
// (as the upload does), to show what that part costs.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <sodium.h>

#include "collection/combat_log.hpp"
#include "net/settings.hpp"
#include "platform/file.hpp"
#include "service/combat_log_upload.hpp"
#include "service/pseudonym.hpp"
#include "support/combat_log_writer.hpp"

namespace {

using namespace quorvel::collection;

std::size_t log_mib() {
  const char* text = std::getenv("QUORVEL_BENCH_COMBAT_LOG_MIB");
  const long value = text ? std::strtol(text, nullptr, 10) : 0;
  return value > 0 ? static_cast<std::size_t>(value) : 256;
}

std::filesystem::path log_path() {
  if (const char* path = std::getenv("QUORVEL_BENCH_COMBAT_LOG_FILE"); path && *path) return path;
  return std::filesystem::temp_directory_path() / ("quorvel-bench-combat-" + std::to_string(log_mib()) + "mib.txt");
}

// Writes the log unless a file of at least the asked size is already there.
const std::filesystem::path& ensure_log() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = log_path();
    const std::size_t bytes = log_mib() << 20;
    std::error_code error;
    if (std::filesystem::file_size(file, error) >= bytes && !error) return file;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"), std::fclose);
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      std::exit(1);
    }
    std::setvbuf(out.get(), nullptr, _IOFBF, 1 << 20);
    quorvel::test::CombatLogWriter().write(out.get(), bytes);
    return file;
  }();
  return path;
}

// The per-user key of the pseudonyms: any 64 hexadecimal digits.
constexpr std::string_view kUserKey = "5f1c0a9e7d3b2a4c6e8f0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f";

enum class Work { kSplitOnly, kSplitAndPack };

void run(benchmark::State& state, Work work, bool remember_pseudonyms) {
  const std::filesystem::path& path = ensure_log();
  std::size_t input = 0;
  std::size_t chunk_bytes = 0;
  std::size_t base64_bytes = 0;
  std::size_t gzip_bytes = 0;
  CombatLogChunks counts;
  for (auto _ : state) {
    input = chunk_bytes = base64_bytes = gzip_bytes = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
      state.SkipWithError("the log cannot be opened");
      return;
    }
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    const CombatLogReader read = [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
      const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file.get());
      if (count == 0 && std::ferror(file.get())) return std::unexpected(std::string("read failed"));
      input += count;
      return count;
    };
    quorvel::service::GuidPseudonyms remembered(kUserKey);
    const PseudonymFn pseudonym = [&](std::string_view guid) {
      return remember_pseudonyms ? remembered(guid) : quorvel::service::pseudonymise_guid(kUserKey, guid);
    };
    const CombatLogSink sink = [&](std::string_view chunk) -> std::expected<void, std::string> {
      chunk_bytes += chunk.size();
      if (work == Work::kSplitOnly) return {};
      auto packed = gzip_base64(as_bytes(chunk));
      if (!packed) return std::unexpected(packed.error());
      base64_bytes += packed->size();
      const std::size_t padding = packed->ends_with("==") ? 2 : packed->ends_with('=') ? 1 : 0;
      gzip_bytes += packed->size() / 4 * 3 - padding;
      return {};
    };
    auto result = split_combat_log(read, pseudonym, sink);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    counts = *result;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input));
  state.counters["log_mib"] = static_cast<double>(input) / (1 << 20);
  state.counters["chunks"] = static_cast<double>(counts.chunks);
  state.counters["lines_read"] = static_cast<double>(counts.lines_read);
  state.counters["lines_written"] = static_cast<double>(counts.lines_written);
  state.counters["chunk_mib"] = static_cast<double>(chunk_bytes) / (1 << 20);
  if (work == Work::kSplitAndPack) {
    state.counters["gzip_bytes"] = static_cast<double>(gzip_bytes);
    state.counters["base64_bytes"] = static_cast<double>(base64_bytes);
  }
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

// The whole preparation as the upload runs it: the log opened through the file module, split with
// the remembered pseudonyms, and every chunk compressed, digested and age-encrypted as it closes,
// the parts past the memory bound waiting in a temporary file.
void BM_PrepareCombatLog(benchmark::State& state) {
  const std::filesystem::path& path = ensure_log();
  const std::filesystem::path spill = std::filesystem::temp_directory_path();
  std::size_t parts = 0;
  std::uint64_t lines_read = 0;
  std::uint64_t lines_written = 0;
  for (auto _ : state) {
    auto prepared = quorvel::service::prepare_combat_log(quorvel::platform::system_files(), path, std::string(kUserKey),
                                                         std::string(quorvel::net::kDefaultRecipient), spill);
    if (!prepared) {
      state.SkipWithError(prepared.error().c_str());
      return;
    }
    parts = prepared->prepared_parts.size();
    lines_read = prepared->lines_read;
    lines_written = prepared->lines_written;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto input = static_cast<std::int64_t>(std::filesystem::file_size(path));
  state.SetBytesProcessed(state.iterations() * input);
  state.counters["log_mib"] = static_cast<double>(input) / (1 << 20);
  state.counters["parts"] = static_cast<double>(parts);
  state.counters["lines_read"] = static_cast<double>(lines_read);
  state.counters["lines_written"] = static_cast<double>(lines_written);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_SplitRewriteRememberedPseudonyms(benchmark::State& state) { run(state, Work::kSplitOnly, true); }
void BM_SplitRewriteGzipBase64(benchmark::State& state) { run(state, Work::kSplitAndPack, false); }
void BM_SplitRewriteGzipBase64RememberedPseudonyms(benchmark::State& state) { run(state, Work::kSplitAndPack, true); }

BENCHMARK(BM_SplitRewriteRememberedPseudonyms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplitRewriteGzipBase64)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplitRewriteGzipBase64RememberedPseudonyms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrepareCombatLog)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--generate-only") {
      std::printf("%s\n", ensure_log().c_str());
      return 0;
    }
  }
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
