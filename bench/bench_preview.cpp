// The preview's own work on the largest save, beside the save check report of the same save in the
// same run: the preview parses and validates like the check, then seals twice (once to find the
// newest row, once inside the key collection), so it should cost well under twice the check.
// By default 10 repetitions of each, interleaved at random; compare the medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app/save_check.hpp"
#include "service/preview.hpp"
#include "compared_main.hpp"
#include "v4_save.hpp"

namespace {

constexpr std::uint64_t kNow = 1800000000;
const std::chrono::system_clock::time_point kClock{std::chrono::seconds(kNow)};

const std::string& save_text() {
  static const std::string text = quorvel::bench::largest_v4_save_text();
  return text;
}

void BM_ParseSavedVariables(benchmark::State& state) {
  auto check = quorvel::app::parse_saved_variables(save_text(), 5000, kClock);
  if (!check) {
    state.SkipWithError(check.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto report = quorvel::app::parse_saved_variables(save_text(), 5000, kClock);
    benchmark::DoNotOptimize(report);
  }
  state.counters["save_bytes"] = static_cast<double>(save_text().size());
}

// Everything the preview does between the sign-in read and the requests: parse, validate, seal,
// the newest row, the key collection and the counting body.
void BM_PreviewLocalWork(benchmark::State& state) {
  auto check = quorvel::service::read_preview_save(save_text());
  if (!check) {
    state.SkipWithError(check.error().c_str());
    return;
  }
  auto counting = quorvel::service::count_new_rows(*check, kNow, 5000);
  if (!counting || counting->body["npcs"].empty()) {
    state.SkipWithError("the generated save gives no keys");
    return;
  }
  state.counters["npcs"] = static_cast<double>(counting->body["npcs"].size());
  for (auto _ : state) {
    auto save = quorvel::service::read_preview_save(save_text());
    auto body = quorvel::service::count_new_rows(*save, kNow, 5000);
    auto text = quorvel::collection::to_compact(body->body);
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BM_ParseSavedVariables)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewLocalWork)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return quorvel::bench::run_compared(argc, argv); }
