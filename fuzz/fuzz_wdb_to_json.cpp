// Any bytes either give a record cache document or a message; nothing crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "collection/wdb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quorvel::collection::ByteView file(data, size);
  auto document = quorvel::collection::wdb_to_json(file);
  auto container = quorvel::collection::read_wdb_file(file);
  if (document.has_value() != container.has_value()) std::abort();
  if (!document) {
    if (document.error() != container.error()) std::abort();
    return 0;
  }
  const auto& records = (*document)["records"];
  const auto failed = (*document)["failed"].get<std::size_t>();
  // Every record is either parsed or counted, except in caches whose records are not parsed.
  const std::string& kind = container->kind;
  const bool parsed = kind == "quest" || kind == "creature" || kind == "gameobject";
  const std::size_t expected = parsed ? container->records.size() : 0;
  if (records.size() + failed != expected) std::abort();
  // Every text was decoded with replacement, so writing the document never throws.
  (void)quorvel::collection::to_compact(*document);
  (void)(*document).dump();
  return 0;
}
