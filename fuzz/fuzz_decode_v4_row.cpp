// Any row either decodes to an object, is over the cap, or gives one of the four messages; nothing
// crashes, hangs or grows past the cap. The first byte picks how the rest reaches the decoder:
// 0 as the row text itself, 1 as compressed bytes to Base64-encode, 2 as JSON text to compress
// and encode, so that the inflater and the JSON reader are reached as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libdeflate.h>
#include <sodium.h>

#include "collection/saved_table.hpp"
#include "collection/v4.hpp"
#include "support/json_forms.hpp"

namespace {

using quorvel::collection::kRowCap;

std::string base64(const std::uint8_t* data, std::size_t size) {
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const noexcept { libdeflate_free_compressor(compressor); }
};

std::string deflate_then_base64(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(6));
  if (!compressor) std::abort();
  std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(compressor.get(), size));
  const std::size_t length = libdeflate_deflate_compress(compressor.get(), data, size, out.data(), out.size());
  return base64(out.data(), length);
}

bool is_known_message(const std::string& message) {
  return message == "Row is not Base64" || message == "Row does not decompress" || message == "Row is not JSON" ||
         message == "Row is not an object";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  const std::uint8_t* rest = data + 1;
  const std::size_t rest_size = size - 1;

  std::string row;
  if (mode == 0) {
    row.assign(reinterpret_cast<const char*>(rest), rest_size);
  } else if (mode == 1) {
    row = base64(rest, rest_size);
  } else {
    row = deflate_then_base64(rest, rest_size);
  }

  const auto outcome = quorvel::collection::decode_v4_row(row, kRowCap);
  switch (outcome.kind) {
    case quorvel::collection::RowDecodeOutcome::Kind::observation: {
      if (!outcome.observation.is_object() || !outcome.message.empty()) std::abort();
      // Writing and validating the row walk it whole; both must stay within the nesting bound.
      if (quorvel::collection::to_compact(outcome.observation).empty()) std::abort();
      const auto checked = quorvel::collection::validate_observation(outcome.observation);
      if (!checked.has_value() && checked.error().empty()) std::abort();
      break;
    }
    case quorvel::collection::RowDecodeOutcome::Kind::over_cap:
      if (!outcome.observation.is_null() || !outcome.message.empty()) std::abort();
      // JSON text within the cap is never over it once compressed this way.
      if (mode == 2 && rest_size <= kRowCap / 2) std::abort();
      break;
    case quorvel::collection::RowDecodeOutcome::Kind::message:
      if (!outcome.observation.is_null() || !is_known_message(outcome.message)) std::abort();
      break;
  }
  return 0;
}
