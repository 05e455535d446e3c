// Any bytes either give an update cache or a message; what is read writes back and reads again
// to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "collection/updates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::collection;
  const ByteView file(data, size);
  auto cache = read_update_cache(file);
  if (!cache) {
    if (cache.error().empty()) std::abort();
    return 0;
  }
  for (std::size_t i = 1; i < cache->entries.size(); ++i) {
    if (!(cache->entries[i - 1].key < cache->entries[i].key)) std::abort();
  }
  const ByteString compact = write_update_cache(cache->version, cache->build, cache->entries);
  auto again = read_update_cache(compact);
  if (!again || again->version != cache->version || again->build != cache->build || again->entries != cache->entries) {
    std::abort();
  }
  auto document = update_cache_to_json(file);
  auto compact_document = update_cache_to_json(compact);
  if (!document || !compact_document || *document != *compact_document) std::abort();
  (void)document->dump();
  return 0;
}
