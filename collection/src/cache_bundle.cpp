// The cache bundle: up to four cache files, each raw DEFLATE (level 9) then Base64, in one
// compact JSON text.

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <libdeflate.h>

#include "collection/base64.hpp"
#include "collection/inflate.hpp"
#include "collection/updates.hpp"
#include "collection/wdb.hpp"
#include "cache_io.hpp"
#include "json_rules.hpp"

namespace quorvel::collection {

namespace {

using detail::fail;
using detail::find_member;

constexpr int kCompressionLevel = 9;
constexpr std::uint64_t kLowestBuild = 60000;
constexpr std::uint64_t kHighestBuild = 999999;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};
ByteString deflate_raw(libdeflate_compressor* compressor, ByteView bytes) {
  ByteString out(libdeflate_deflate_compress_bound(compressor, bytes.size()));
  const std::size_t written =
      libdeflate_deflate_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size());
  // The bound always suffices; zero would mean it did not.
  if (written == 0) throw std::bad_alloc();
  out.resize(written);
  return out;
}

std::uint64_t build_of(const Json& document) {
  const Json* found = find_member(document, "build");
  if (found == nullptr || !found->is_number_unsigned()) return 0;
  return found->get<std::uint64_t>();
}

bool is_record_cache_kind(std::string_view kind) {
  return kind == "quest" || kind == "creature" || kind == "gameobject";
}

}  // namespace

std::string encode_cache_file(ByteView bytes) {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) throw std::bad_alloc();
  return encode_base64(deflate_raw(compressor.get(), bytes));
}

std::string write_cache_bundle(std::map<std::string, std::string> encoded_files) {
  // The compact JSON text is written straight at its final size, members in key order as a JSON
  // object keeps them: the Base64 of files at their limits runs to tens of megabytes, and putting it
  // in a JSON value first and serialising that copies it twice more and grows the text step by step.
  std::vector<std::string> keys;
  std::size_t size = 0;
  for (const auto& [kind, encoded] : encoded_files) {
    keys.push_back(to_compact(Json(kind)));
    size += keys.back().size() + encoded.size() + 4;
  }
  const std::string format = to_compact(Json(kCacheBundleFormat));
  std::string text;
  text.reserve(size + format.size() + 32);
  text += "{\"files\":{";
  std::size_t i = 0;
  for (auto& [kind, encoded] : encoded_files) {
    if (i > 0) text += ',';
    text += keys[i++];
    text += ":\"";
    text += encoded;
    text += '"';
    encoded = std::string();
  }
  text += "},\"format\":";
  text += format;
  text += '}';
  return text;
}

std::string encode_cache_bundle(const std::vector<std::pair<std::string, ByteView>>& files) {
  // Later pairs of the same kind replace earlier ones, so only the last of each is compressed.
  std::map<std::string, ByteView> latest;
  for (const auto& [kind, bytes] : files) latest.insert_or_assign(kind, bytes);
  std::map<std::string, std::string> encoded;
  for (const auto& [kind, bytes] : latest) encoded.emplace(kind, encode_cache_file(bytes));
  return write_cache_bundle(std::move(encoded));
}

std::expected<Json, std::string> decode_cache_bundle(std::string_view text) {
  Json bundle = Json::parse(text, nullptr, false);
  if (bundle.is_discarded()) return fail("cache bundle is not JSON");
  if (!bundle.is_object()) return fail("unknown cache bundle format");
  const Json* format = find_member(bundle, "format");
  if (format == nullptr || !format->is_string() || format->get_ref<const std::string&>() != kCacheBundleFormat) {
    return fail("unknown cache bundle format");
  }
  const Json* files = find_member(bundle, "files");
  if (files == nullptr || !files->is_object()) return fail("cache bundle has no files");
  if (files->empty() || files->size() > 4) return fail("cache bundle must carry 1 to 4 files");
  if (files->size() == 1 && find_member(*files, "updates") != nullptr) {
    return fail("an update cache comes only beside a quest, creature, or object cache");
  }

  Inflater inflater;
  Json documents = Json::object();
  std::optional<std::pair<std::uint64_t, Json>> record_build_locale;
  std::optional<std::uint64_t> update_build;
  // Object members are visited in sorted key order, so "updates" follows the record caches.
  for (const auto& [kind, value] : files->items()) {
    const bool is_updates = kind == "updates";
    if (!is_updates && !is_record_cache_kind(kind)) return fail("unexpected cache file " + kind);
    if (!value.is_string()) return fail("cache file is not text");
    auto compressed = decode_base64(value.get_ref<const std::string&>());
    if (!compressed) return fail("cache file is not Base64");

    // A stream longer than the cap is cut there: every reader refuses a file of that length.
    const std::size_t cap = is_updates ? kUpdateCacheInflateCap : kRecordCacheInflateCap;
    const Inflated inflated = inflater.inflate(*compressed, InflateFormat::raw_deflate, cap);
    if (inflated.end == InflateEnd::broken) return fail("cache file does not inflate");
    compressed.reset();

    if (is_updates) {
      auto document = update_cache_to_json(inflated.bytes);
      if (!document) return std::unexpected(std::move(document.error()));
      update_build = build_of(*document);
      documents["updates"] = std::move(*document);
      continue;
    }

    auto document = wdb_to_json(inflated.bytes);
    if (!document) return std::unexpected(std::move(document.error()));
    const Json& found_kind = (*document)["kind"];
    if (!found_kind.is_string() || found_kind.get_ref<const std::string&>() != kind) {
      return fail(kind + " file holds a " + to_compact(found_kind) + " cache");
    }
    const std::uint64_t build = build_of(*document);
    if (build < kLowestBuild || build > kHighestBuild) return fail("cache build is not plausible");
    const Json& locale = (*document)["locale"];
    if (record_build_locale && (record_build_locale->first != build || record_build_locale->second != locale)) {
      return fail("cache files disagree on build or locale");
    }
    record_build_locale.emplace(build, locale);
    documents[kind] = std::move(*document);
  }

  if (update_build && record_build_locale) {
    if (*update_build != record_build_locale->first) {
      return fail("the update cache is from another build than the cache files");
    }
    documents["updates"]["locale"] = record_build_locale->second;
  }
  return documents;
}

}  // namespace quorvel::collection
