#pragma once
// The page files, stored in the program as Brotli streams, and the provider the page server reads.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell {

struct EmbeddedAsset {
  std::string_view key;                 // "/index.html", "/pvp/rank-1.png", ...
  std::span<const std::uint8_t> data;   // one Brotli stream
};

// Decodes a whole Brotli stream, feeding and taking at most 4 KiB at a time. A damaged or
// truncated stream gives nullopt.
std::optional<std::vector<std::uint8_t>> decode_brotli_stream(std::span<const std::uint8_t> stream);

// What the page server asks of the assets.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The plain bytes of the key (exact match, leading "/"), or nullopt.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // The global script hashes, then the page's own hashes.
  virtual std::vector<std::string> csp_hashes(std::string_view page_key) const = 0;
};

// The table built into the program from ui/.
class EmbeddedAssets final : public AssetSource {
 public:
  // Does nothing: the table is a constant of the program.
  void setup() const {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  // Every (key, stored stream) row, in table order.
  std::span<const EmbeddedAsset> iter() const;
  std::vector<std::string> csp_hashes(std::string_view page_key) const override;
  // The stored stream of the key, still compressed.
  const EmbeddedAsset* find(std::string_view key) const;
};

const EmbeddedAssets& embedded_assets();

// "'sha256-<base64>'" of uploader.mjs, computed when the program was built.
std::string_view module_script_hash();

// The shell's own files built into the program.
std::span<const std::uint8_t> core_global_script();
std::span<const std::uint8_t> icon_png_32();
std::span<const std::uint8_t> icon_png_128();
std::span<const std::uint8_t> icon_png_256();

namespace generated {
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
extern const std::int16_t kAssetSlots[];
extern const std::size_t kAssetSlotCount;
extern const std::uint64_t kAssetHashSeed;
extern const char kModuleScriptHash[];
extern const std::span<const std::uint8_t> kCoreScript;
extern const std::span<const std::uint8_t> kIcon32;
extern const std::span<const std::uint8_t> kIcon128;
extern const std::span<const std::uint8_t> kIcon256;
}  // namespace generated

}  // namespace quorvel::shell
