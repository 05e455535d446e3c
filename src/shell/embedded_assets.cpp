#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "shell/asset_hash.hpp"

namespace quorvel::shell {

namespace {
constexpr std::size_t kStep = 4096;
}

std::optional<std::vector<std::uint8_t>> decode_brotli_stream(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kStep> piece{};
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = nullptr;
  for (;;) {
    if (available_in == 0 && offset < stream.size()) {
      next_in = stream.data() + offset;
      available_in = std::min(kStep, stream.size() - offset);
      offset += available_in;
    }
    std::size_t available_out = piece.size();
    std::uint8_t* next_out = piece.data();
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), piece.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream make it damaged, like bytes missing from it.
        if (available_in != 0 || offset != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset >= stream.size()) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
}

const EmbeddedAsset* EmbeddedAssets::find(std::string_view key) const {
  if (generated::kAssetSlotCount == 0 || generated::kAssetCount == 0) return nullptr;
  auto slot = asset_key_hash(key, generated::kAssetHashSeed) % generated::kAssetSlotCount;
  int row = generated::kAssetSlots[slot];
  if (row < 0) return nullptr;
  const EmbeddedAsset& asset = generated::kAssets[row];
  return asset.key == key ? &asset : nullptr;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (asset == nullptr) return std::nullopt;
  return decode_brotli_stream(asset->data);
}

std::span<const EmbeddedAsset> EmbeddedAssets::iter() const {
  return {generated::kAssets, generated::kAssetCount};
}

std::vector<std::string> EmbeddedAssets::csp_hashes(std::string_view page_key) const {
  // The page has no inline script or style, so "/index.html" adds nothing of its own.
  (void)page_key;
  std::vector<std::string> hashes;
  if (generated::kModuleScriptHash[0] != '\0') hashes.emplace_back(generated::kModuleScriptHash);
  return hashes;
}

const EmbeddedAssets& embedded_assets() {
  static const EmbeddedAssets assets;
  return assets;
}

std::string_view module_script_hash() { return generated::kModuleScriptHash; }
std::span<const std::uint8_t> core_global_script() { return generated::kCoreScript; }
std::span<const std::uint8_t> icon_png_32() { return generated::kIcon32; }
std::span<const std::uint8_t> icon_png_128() { return generated::kIcon128; }
std::span<const std::uint8_t> icon_png_256() { return generated::kIcon256; }

}  // namespace quorvel::shell
