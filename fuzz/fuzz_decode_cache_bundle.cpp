// Any text either decodes to a document per file or gives a message. Inputs that do not start
// like JSON are packed into a bundle first, so the readers behind the decoder are reached too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collection/wdb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::collection;
  std::string text;
  if (size > 0 && data[0] == '{') {
    text.assign(reinterpret_cast<const char*>(data), size);
  } else if (size > 0) {
    static constexpr const char* kKinds[] = {"quest", "creature", "gameobject", "updates", "npc"};
    const char* kind = kKinds[data[0] % 5];
    text = encode_cache_bundle({{kind, ByteView(data + 1, size - 1)}});
    if (encode_cache_bundle({{kind, ByteView(data + 1, size - 1)}}) != text) std::abort();
  }
  auto decoded = decode_cache_bundle(text);
  if (!decoded) {
    if (decoded.error().empty()) std::abort();
    return 0;
  }
  if (!decoded->is_object() || decoded->empty() || decoded->size() > 4) std::abort();
  (void)decoded->dump();
  return 0;
}
