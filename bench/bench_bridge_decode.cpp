// The decode of the bridge's call that carries the largest save to `parse_saved_variables` (a
// 4 MiB string in one message, written as the page's JSON.stringify writes it): the program's
// reader against nlohmann's parser under the same rules, alone and followed by the command itself.
// By default 10 repetitions of each, interleaved at random; compare the medians.
#include <benchmark/benchmark.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "compared_main.hpp"
#include "net/json_text.hpp"
#include "support/json_reference.hpp"
#include "v4_save.hpp"

namespace {

using quorvel::app::Json;

// Generated once: every repetition calls the benchmark functions again.
const std::string& call_text() {
  static const std::string text = [] {
    Json call = {{"cmd", "parse_saved_variables"},
                 {"payload", {{"text", quorvel::bench::largest_v4_save_text()}, {"sinceSeq", 5000}}},
                 {"key", std::string(64, 'a')}};
    return call.dump();
  }();
  return text;
}

using Decode = std::optional<Json> (*)(std::string_view);

std::optional<Json> ours(std::string_view text) { return quorvel::net::read_json(text); }
std::optional<Json> nlohmann(std::string_view text) { return quorvel::test_support::reference_read_json(text); }

// Both readers must give the same call before either is timed.
bool same_call(benchmark::State& state) {
  auto mine = ours(call_text());
  auto theirs = nlohmann(call_text());
  if (!mine || !theirs || *mine != *theirs) {
    state.SkipWithError("the two readers do not give the same call");
    return false;
  }
  return true;
}

void decode(benchmark::State& state, Decode read) {
  if (!same_call(state)) return;
  for (auto _ : state) {
    auto value = read(call_text());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(call_text().size()));
  state.counters["call_bytes"] = static_cast<double>(call_text().size());
}

// The decode and then the command through the dispatcher, on the calling thread.
void decode_and_check(benchmark::State& state, Decode read) {
  if (!same_call(state)) return;
  quorvel::net::CommandContext context;
  for (auto _ : state) {
    auto value = read(call_text());
    std::expected<Json, std::string> reply = std::unexpected(std::string("no reply"));
    quorvel::app::dispatch_command(
        quorvel::app::Call{"parse_saved_variables", std::move(value->at("payload")),
                           [&](std::expected<Json, std::string> r) { reply = std::move(r); }},
        context);
    if (!reply) {
      state.SkipWithError(reply.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(reply);
  }
}

BENCHMARK_CAPTURE(decode, ours, ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode, nlohmann, nlohmann)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode_and_check, ours, ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(decode_and_check, nlohmann, nlohmann)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return quorvel::bench::run_compared(argc, argv); }
