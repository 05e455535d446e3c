// Throughput of the game cache readers and the cost of building a cache bundle, on generated
// caches laid out exactly like the game's. With zlib present the same bundle is also built with
// zlib's raw DEFLATE at level 9, for the time and size ratios.
// By default 10 repetitions of each, interleaved at random; compare the medians.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <sodium.h>
#ifdef QUORVEL_BENCH_ZLIB
#include <zlib.h>
#endif

#include "collection/updates.hpp"
#include "collection/wdb.hpp"
#include "cache_set.hpp"
#include "compared_main.hpp"
#include "support/wdb_writer.hpp"

namespace {

using namespace quorvel::bench;

using quorvel::collection::ByteString;
using quorvel::collection::ByteView;
using namespace quorvel::test;

// Times the reader on a creature cache generated at the size limit for record caches. The file is
// static because the library calls this function again for each repetition, and generating it anew
// would only cost time outside the measurement.
void BM_WdbToJsonCreatures(benchmark::State& state) {
  static const ByteString file = creature_cache(quorvel::collection::kMaxRecordCacheBytes);
  auto check = quorvel::collection::wdb_to_json(file);
  // A document can come back and still count records that failed, so both are tested. With a
  // nonzero count the rate would credit bytes whose records were not read.
  if (!check || (*check)["failed"] != 0) {
    state.SkipWithError("the generated creature cache does not read back");
    return;
  }
  for (auto _ : state) {
    auto document = quorvel::collection::wdb_to_json(file);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["records"] = static_cast<double>((*check)["records"].size());
}
// Real time makes the rate follow the wall clock instead of the CPU time of the calling thread.
BENCHMARK(BM_WdbToJsonCreatures)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times two steps as one: the cache is compacted, then the compact form is rendered as JSON. The
// rate is over the size of the full file, not of the compact one.
void BM_CompactAndRenderUpdateCache(benchmark::State& state) {
  static const ByteString file = update_cache(quorvel::collection::kMaxUpdateCacheBytes);
  auto check = quorvel::collection::compact_update_cache(file);
  if (!check) {
    state.SkipWithError(check.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto compact = quorvel::collection::compact_update_cache(file);
    // Dereferenced without a test in the loop: the same bytes were compacted successfully before
    // timing began.
    auto document = quorvel::collection::update_cache_to_json(*compact);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["compact_bytes"] = static_cast<double>(check->size());
}
BENCHMARK(BM_CompactAndRenderUpdateCache)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bundle of the realistic set, or nothing (and the benchmark skipped) when it does not decode.
std::optional<std::string> decodable_bundle(benchmark::State& state) {
  std::string bundle = quorvel::collection::encode_cache_bundle(realistic_set().pairs());
  if (!quorvel::collection::decode_cache_bundle(bundle)) {
    state.SkipWithError("the bundle does not decode");
    return std::nullopt;
  }
  return bundle;
}

void BM_EncodeCacheBundle(benchmark::State& state) {
  const RealisticSet& set = realistic_set();
  // Built before timing, as proof that the set decodes and for its size; the loop encodes afresh
  // each time.
  const auto bundle = decodable_bundle(state);
  if (!bundle) return;
  for (auto _ : state) {
    // The call to pairs() is timed too, here and in the zlib variant, so both carry the same extra
    // cost.
    auto text = quorvel::collection::encode_cache_bundle(set.pairs());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(set.bytes()));
  state.counters["input_bytes"] = static_cast<double>(set.bytes());
  state.counters["bundle_bytes"] = static_cast<double>(bundle->size());
}
BENCHMARK(BM_EncodeCacheBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

// The receiving side: the bundle inflated and read back into its documents.
void BM_DecodeCacheBundle(benchmark::State& state) {
  const auto bundle = decodable_bundle(state);
  if (!bundle) return;
  for (auto _ : state) {
    auto documents = quorvel::collection::decode_cache_bundle(*bundle);
    benchmark::DoNotOptimize(documents);
  }
  // Counted in bytes of the set before encoding, not of bundle text, so this rate has the same
  // base as the encoder's.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(realistic_set().bytes()));
  state.counters["bundle_bytes"] = static_cast<double>(bundle->size());
}
BENCHMARK(BM_DecodeCacheBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QUORVEL_BENCH_ZLIB
// The same bundle with zlib's raw DEFLATE (level 9, 32 KiB window) in place of libdeflate.
std::string zlib_bundle(const std::vector<std::pair<std::string, ByteView>>& files) {
  quorvel::collection::Json encoded = quorvel::collection::Json::object();
  for (const auto& [kind, bytes] : files) {
    z_stream stream{};
    // The negative window size asks for raw DEFLATE without zlib header or checksum; 15 means 2^15
    // bytes, the 32 KiB window.
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked after deflateInit2 so that it fits these settings. With that much room,
    // the single deflate call with Z_FINISH completes the stream.
    ByteString out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // The length includes a terminating NUL, which pop_back removes below. For example, 10 bytes
    // give 16 characters, so the string is made 17 long and ends at 16.
    std::string text(sodium_base64_encoded_len(out.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), out.data(), out.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    encoded[kind] = std::move(text);
  }
  return quorvel::collection::to_compact(
      quorvel::collection::Json{{"files", std::move(encoded)}, {"format", quorvel::collection::kCacheBundleFormat}});
}

void BM_EncodeCacheBundleWithZlib(benchmark::State& state) {
  const RealisticSet& set = realistic_set();
  const std::string bundle = zlib_bundle(set.pairs());
  // The program's own decoder must accept the zlib bundle; otherwise the sizes and times would
  // compare different formats.
  if (!quorvel::collection::decode_cache_bundle(bundle)) {
    state.SkipWithError("the zlib bundle does not decode");
    return;
  }
  const std::string ours = quorvel::collection::encode_cache_bundle(set.pairs());
  for (auto _ : state) {
    auto text = zlib_bundle(set.pairs());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(set.bytes()));
  state.counters["input_bytes"] = static_cast<double>(set.bytes());
  state.counters["bundle_bytes"] = static_cast<double>(bundle.size());
  // Compares whole bundle texts, Base64 and JSON included. Below 1 libdeflate's is smaller: 900
  // bytes against 1000 gives 0.9.
  state.counters["libdeflate_vs_zlib_size"] = static_cast<double>(ours.size()) / static_cast<double>(bundle.size());
}
BENCHMARK(BM_EncodeCacheBundleWithZlib)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

// The BENCHMARK macros register the functions before main starts, so none is named here.
int main(int argc, char** argv) { return quorvel::bench::run_compared(argc, argv); }
