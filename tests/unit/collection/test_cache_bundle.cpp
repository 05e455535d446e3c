/*
 * Checks the text form that carries a game's cache files: a JSON object with a format name and, by
 * kind, each file as raw DEFLATE in Base64. record_cache and update_cache build file bytes, packed
 * compresses and encodes them apart from the encoder under test, and bundle_text puts such values
 * into a bundle. The round trip compares the decoded bundle with what the readers for single files
 * give. The refusal table feeds one bad bundle per row to decode_cache_bundle and expects the
 * exact message, which also pins the order of its checks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <libdeflate.h>
#include <sodium.h>

#include "collection/updates.hpp"
#include "collection/wdb.hpp"
#include "support/cache_tests.hpp"
#include "support/v4_rows.hpp"
#include "support/wdb_writer.hpp"

namespace {

using quorvel::collection::ByteString;
using quorvel::collection::ByteView;
using quorvel::collection::decode_cache_bundle;
using quorvel::collection::encode_cache_bundle;
using quorvel::collection::Json;
using quorvel::collection::to_compact;
using namespace quorvel::test;

// Lies inside the accepted range of 60000 to 999999, so that kBuild + 1 in the disagreement rows
// is a plausible build too.
constexpr std::uint32_t kBuild = 64321;

// Gives a quest, creature or gameobject file one record. Any other kind, such as npc, gets a file
// without records, which is still enough for the reader to name its kind.
ByteString record_cache(const std::string& kind, std::uint32_t build = kBuild, const std::string& locale = "enUS") {
  WdbFilePlan plan;
  plan.magic = wdb_magic(kind);
  plan.build = build;
  plan.locale = locale;
  if (kind == "quest") {
    QuestPlan quest;
    quest.id = 7;
    quest.texts[0] = "Kobold Camp Cleanup";
    plan.records = {{7, write_quest_record(quest), {}}};
  } else if (kind == "creature") {
    CreaturePlan creature;
    creature.names[0] = "Kobold Vermin";
    plan.records = {{6, write_creature_record(creature), {}}};
  } else if (kind == "gameobject") {
    plan.records = {{55, write_gameobject_record({3, 310, {"Copper Vein", "", "", ""}}), {}}};
  }
  return write_wdb_file(plan);
}

ByteString update_cache(std::uint32_t build = kBuild) {
  UpdateCachePlan plan;
  plan.build = build;
  plan.entries = {{0x1234, 1, 1, bytes_of("row"), {}, "XFTH"}, {0x1234, 2, 2, {}, {}, "XFTH"}};
  return *quorvel::collection::compact_update_cache(write_update_cache_file(plan));
}

// Standard padded Base64, written independently of the library.
std::string base64(ByteView bytes) {
  // The length from libsodium counts the closing zero byte, which pop_back takes off again: 3
  // bytes give 4 characters and a length of 5.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Raw DEFLATE at a chosen level, then Base64: a file value as any encoder could write it.
std::string packed(ByteView bytes, int level = 1) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  // The bound is the largest size the result can have, so the compressor cannot run out of room;
  // the resize then cuts the buffer to the bytes written.
  ByteString out(libdeflate_deflate_compress_bound(compressor, bytes.size()));
  out.resize(libdeflate_deflate_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return base64(out);
}

std::string bundle_text(const Json& files) {
  // files may be any JSON value, so the refusal rows can put a list or a text where the object
  // belongs.
  return to_compact(Json{{"files", files}, {"format", "quorvel-wdb-1"}});
}

TEST(CacheBundle, RoundTripOfAGameFolder) {
  const ByteString quest = record_cache("quest");
  const ByteString creature = record_cache("creature");
  const ByteString gameobject = record_cache("gameobject");
  const ByteString updates = update_cache();
  const std::string text =
      encode_cache_bundle({{"quest", quest}, {"creature", creature}, {"gameobject", gameobject}, {"updates", updates}});
  // quest is passed first but creature comes first in the text: kinds are written in name order.
  EXPECT_EQ(text.rfind("{\"files\":{\"creature\":\"", 0), 0U) << text;
  EXPECT_TRUE(text.ends_with("\"},\"format\":\"quorvel-wdb-1\"}")) << text;

  auto decoded = decode_cache_bundle(text);
  ASSERT_TRUE(decoded) << decoded.error();
  // The expected value is what the single-file readers give, except that the update cache takes
  // the locale of the record caches beside it. A JSON Patch replace throws when its target is
  // missing, so that reader must already give the field.
  EXPECT_EQ(*decoded, Json({{"creature", *quorvel::collection::wdb_to_json(creature)},
                            {"gameobject", *quorvel::collection::wdb_to_json(gameobject)},
                            {"quest", *quorvel::collection::wdb_to_json(quest)},
                            {"updates", *quorvel::collection::update_cache_to_json(updates)}})
                          .patch(Json::parse(R"([{"op":"replace","path":"/updates/locale","value":"enUS"}])")));
  EXPECT_EQ((*decoded)["updates"]["locale"], "enUS");
  EXPECT_EQ((*decoded)["quest"]["records"][0]["title"], "Kobold Camp Cleanup");
}

TEST(CacheBundle, FilesAreRawDeflateLevelNineInStandardBase64) {
  const ByteString quest = record_cache("quest");
  const Json bundle = Json::parse(encode_cache_bundle({{"quest", quest}}));
  // Packing at level 9 with the same library must give the same bytes, so another level, a zlib
  // header or another alphabet would show up here.
  EXPECT_EQ(bundle, Json({{"files", {{"quest", packed(quest, 9)}}}, {"format", "quorvel-wdb-1"}}));
}

TEST(CacheBundle, EncodingIsDeterministic) {
  const ByteString quest = record_cache("quest");
  const ByteString creature = record_cache("creature");
  const std::string first = encode_cache_bundle({{"quest", quest}, {"creature", creature}});
  EXPECT_EQ(encode_cache_bundle({{"quest", quest}, {"creature", creature}}), first);
  EXPECT_EQ(encode_cache_bundle({{"creature", creature}, {"quest", quest}}), first);
  // A later pair of the same kind replaces the earlier one.
  EXPECT_EQ(encode_cache_bundle({{"quest", creature}, {"creature", creature}, {"quest", quest}}), first);
}

TEST(CacheBundle, TheTextIsTheCompactJsonOfTheBundleByteForByte) {
  const ByteString quest = record_cache("quest");
  const ByteString creature = record_cache("creature");
  const ByteString none;
  // Kinds the reader refuses are still written as the JSON text of the object would write them.
  const std::vector<std::vector<std::pair<std::string, ByteView>>> sets{
      {{"quest", quest}, {"creature", creature}, {"gameobject", quest}, {"updates", creature}},
      {{"updates", creature}},
      {{"say \"hi\"\n", quest}, {"b\\", none}, {"\u00e9t\u00e9", creature}},
      {},
  };
  for (const auto& files : sets) {
    // Starts as an object because a null Json would print as null for the empty set. Assigning by
    // key sorts the kinds, which is the order the encoder must match.
    Json expected_files = Json::object();
    for (const auto& [kind, bytes] : files) expected_files[kind] = packed(bytes, 9);
    const Json expected = {{"files", expected_files}, {"format", "quorvel-wdb-1"}};
    EXPECT_EQ(encode_cache_bundle(files), to_compact(expected)) << files.size();
  }
}

TEST(CacheBundle, AnEmptyListGivesABundleWithoutFiles) {
  const std::string text = encode_cache_bundle({});
  EXPECT_EQ(text, R"({"files":{},"format":"quorvel-wdb-1"})");
  // The encoder does not enforce the reader's limits: it writes a bundle that the decoder then
  // refuses.
  EXPECT_EQ(error_of(decode_cache_bundle(text)), "cache bundle must carry 1 to 4 files");
}

TEST(CacheBundle, BuildLimitsAreInclusive) {
  // Both ends are accepted; the rows build_too_low and build_too_high refuse their neighbours
  // 59999 and 1000000.
  for (std::uint32_t build : {60000U, 999999U}) {
    auto decoded = decode_cache_bundle(encode_cache_bundle({{"creature", record_cache("creature", build)}}));
    ASSERT_TRUE(decoded) << build << ": " << decoded.error();
    EXPECT_EQ((*decoded)["creature"]["build"], build);
  }
}

// text is a function, not a string, because the whole table is built before any row runs and some
// rows need files larger than the reader's cap. Each bundle is built only when its test asks for
// it.
struct BundleCase {
  const char* name;
  std::function<std::string()> text;
  std::string message;
};

void PrintTo(const BundleCase& c, std::ostream* os) { *os << c.name; }

class CacheBundleRefusals : public testing::TestWithParam<BundleCase> {};

TEST_P(CacheBundleRefusals, RefuseTheWholeBundle) {
  EXPECT_EQ(error_of(decode_cache_bundle(GetParam().text())), GetParam().message);
}

// Padded Base64 has a length divisible by four, so a text one character short is refused whether
// or not it ended in "=".
std::string without_last_character(std::string text) {
  text.pop_back();
  return text;
}

std::vector<BundleCase> bundle_cases() {
  // The rows outlive this function, so their lambdas must capture quest and good_files by value;
  // references would dangle by the time a test calls them.
  const auto quest = [] { return packed(record_cache("quest")); };
  const auto good_files = [quest] { return Json{{"quest", quest()}}; };
  // The rows run from the outer JSON inward. five_files shows that the count is checked before
  // names and values. Files are taken in name order: with quest and zzz, the bad build of quest is
  // reported and not the unknown name. In a first byte of 0xFF the lowest bit marks a last block
  // and the next two, 11, the reserved type. In QR== the R is 17, or 010001; a single byte needs
  // only its first two bits, and the other four must be zero.
  return {
      {"not_json", [] { return std::string("{\"files\":"); }, "cache bundle is not JSON"},
      {"empty_text", [] { return std::string(); }, "cache bundle is not JSON"},
      {"trailing_text", [=] { return bundle_text(good_files()) + "x"; }, "cache bundle is not JSON"},
      {"top_level_list", [] { return std::string("[]"); }, "unknown cache bundle format"},
      {"format_missing", [=] { return to_compact(Json{{"files", good_files()}}); }, "unknown cache bundle format"},
      {"format_other_version",
       [=] { return to_compact(Json{{"files", good_files()}, {"format", "quorvel-wdb-2"}}); },
       "unknown cache bundle format"},
      {"format_upper_case",
       [=] { return to_compact(Json{{"files", good_files()}, {"format", "QUORVEL-WDB-1"}}); },
       "unknown cache bundle format"},
      {"format_not_text", [=] { return to_compact(Json{{"files", good_files()}, {"format", 1}}); },
       "unknown cache bundle format"},
      {"files_missing", [] { return std::string(R"({"format":"quorvel-wdb-1"})"); }, "cache bundle has no files"},
      {"files_list", [] { return bundle_text(Json::array()); }, "cache bundle has no files"},
      {"files_text", [] { return bundle_text("quest"); }, "cache bundle has no files"},
      {"no_files", [] { return bundle_text(Json::object()); }, "cache bundle must carry 1 to 4 files"},
      {"five_files",
       [] { return bundle_text(Json{{"a", 1}, {"b", 2}, {"quest", 3}, {"updates", 4}, {"zzz", 5}}); },
       "cache bundle must carry 1 to 4 files"},
      {"updates_alone", [] { return bundle_text(Json{{"updates", packed(update_cache())}}); },
       "an update cache comes only beside a quest, creature, or object cache"},
      {"stray_key_first", [=] { return bundle_text(Json{{"abc", quest()}, {"quest", quest()}}); },
       "unexpected cache file abc"},
      {"stray_key_last", [=] { return bundle_text(Json{{"zzz", quest()}, {"quest", quest()}}); },
       "unexpected cache file zzz"},
      {"stray_key_after_a_bad_cache",
       [] { return bundle_text(Json{{"zzz", 1}, {"quest", packed(record_cache("quest", 59999))}}); },
       "cache build is not plausible"},
      {"value_number", [] { return bundle_text(Json{{"quest", 12}}); }, "cache file is not text"},
      {"value_null", [] { return bundle_text(Json{{"creature", nullptr}}); }, "cache file is not text"},
      {"padding_removed", [=] { return bundle_text(Json{{"quest", without_last_character(quest())}}); },
       "cache file is not Base64"},
      {"padding_added", [=] { return bundle_text(Json{{"quest", quest() + "="}}); }, "cache file is not Base64"},
      {"line_break_inside", [=] { return bundle_text(Json{{"quest", quest().substr(0, 4).append("\n").append(quest().substr(4))}}); },
       "cache file is not Base64"},
      {"url_safe_alphabet", [] { return bundle_text(Json{{"quest", "-_8="}}); }, "cache file is not Base64"},
      {"stray_bits", [] { return bundle_text(Json{{"quest", "QR=="}}); }, "cache file is not Base64"},
      {"empty_value", [] { return bundle_text(Json{{"quest", ""}}); }, "cache file does not inflate"},
      {"reserved_block_type", [] { return bundle_text(Json{{"quest", base64(ByteString{0xFF, 0xFF, 0xFF})}}); },
       "cache file does not inflate"},
      {"cut_stream",
       [] {
         // Half the text, rounded down to whole groups of four: 100 characters would give 100 / 8
         // * 4 = 48. The Base64 stays valid, so it is the inflating that fails.
         const std::string whole = packed(record_cache("quest"));
         return bundle_text(Json{{"quest", whole.substr(0, whole.size() / 8 * 4)}});
       },
       "cache file does not inflate"},
      {"record_cache_reader_refuses", [] { return bundle_text(Json{{"quest", packed(bytes_of("TSQW"))}}); },
       "not a cache file of a plausible size"},
      {"record_cache_bad_magic",
       [] {
         ByteString file = record_cache("quest");
         // Only the first magic byte changes. The file keeps a plausible size and so gets past the
         // check that stops the four bytes in the row above.
         file[0] = 'X';
         return bundle_text(Json{{"quest", packed(file)}});
       },
       "unknown cache magic"},
      {"update_cache_reader_refuses",
       [=] { return bundle_text(Json{{"quest", quest()}, {"updates", packed(bytes_of("not an update cache"))}}); },
       "not an update cache"},
      {"creature_filed_as_quest", [] { return bundle_text(Json{{"quest", packed(record_cache("creature"))}}); },
       "quest file holds a \"creature\" cache"},
      {"npc_filed_as_creature", [] { return bundle_text(Json{{"creature", packed(record_cache("npc"))}}); },
       "creature file holds a \"npc\" cache"},
      {"build_too_low", [] { return bundle_text(Json{{"quest", packed(record_cache("quest", 59999))}}); },
       "cache build is not plausible"},
      {"build_too_high", [] { return bundle_text(Json{{"quest", packed(record_cache("quest", 1000000))}}); },
       "cache build is not plausible"},
      {"locales_disagree",
       [] {
         // The builds are equal and only the locale differs; the next row turns that round. Each
         // file is valid by itself, so the refusal comes from comparing them.
         return bundle_text(Json{{"quest", packed(record_cache("quest", kBuild, "enUS"))},
                                 {"creature", packed(record_cache("creature", kBuild, "deDE"))}});
       },
       "cache files disagree on build or locale"},
      {"builds_disagree",
       [] {
         return bundle_text(Json{{"quest", packed(record_cache("quest", kBuild))},
                                 {"gameobject", packed(record_cache("gameobject", kBuild + 1))}});
       },
       "cache files disagree on build or locale"},
      {"update_cache_of_another_build",
       [=] { return bundle_text(Json{{"quest", quest()}, {"updates", packed(update_cache(kBuild + 1))}}); },
       "the update cache is from another build than the cache files"},
      {"record_cache_inflates_past_its_cap",
       [] {
         ByteString file = record_cache("quest");
         // The zeros themselves are not what is refused: FilesUpToTheirCapsInflate pads a quest
         // cache in the same way up to the cap, and it is accepted. One byte more is too many.
         file.resize(quorvel::collection::kMaxRecordCacheBytes + 1, 0);
         return bundle_text(Json{{"quest", packed(file)}});
       },
       "not a cache file of a plausible size"},
      // The stream breaks right after one byte more than the largest record cache: those bytes are
      // all that is inflated, and the reader refuses their length.
      {"record_cache_past_its_cap_then_broken",
       [] {
         ByteString file = record_cache("quest");
         file.resize(quorvel::collection::kMaxRecordCacheBytes + 1, 0);
         auto stream = quorvel::test_support::unfinished_deflate(
             std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
         // Were the whole stream inflated first, this byte would make the answer "cache file does
         // not inflate".
         stream.push_back(0xFF);
         return bundle_text(Json{{"quest", base64(stream)}});
       },
       "not a cache file of a plausible size"},
      {"update_cache_inflates_past_its_cap",
       [=] {
         ByteString file = update_cache();
         // The quest beside this file is needed, as an update cache alone is refused before its
         // size matters.
         file.resize(quorvel::collection::kMaxUpdateCacheBytes + 1, 0);
         return bundle_text(Json{{"quest", quest()}, {"updates", packed(file)}});
       },
       "not an update cache"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheBundleRefusals, testing::ValuesIn(bundle_cases()), CaseName());

TEST(CacheBundle, FilesUpToTheirCapsInflate) {
  // The largest update cache: one entry fills it to 64 MiB. Its status carries no data, so the
  // document stays small.
  UpdateCachePlan plan;
  plan.build = kBuild;
  const std::size_t size = quorvel::collection::kMaxUpdateCacheBytes;
  // The other 76 bytes are what the file holds besides the entry's data, so the declared data size
  // is 67108864 - 76 = 67108788. The writer gets that size but no data; the resize below supplies
  // the bytes as zeros.
  plan.entries = {{9, 9, 2, {}, static_cast<std::uint32_t>(size - 76), "XFTH"}};
  ByteString updates = write_update_cache_file(plan);
  updates.resize(size, 0);
  ByteString quest = record_cache("quest");
  // Zeros follow the one record up to the cap, and the count of 1 expected below shows that they
  // are not read as further records.
  quest.resize(quorvel::collection::kMaxRecordCacheBytes, 0);

  auto decoded = decode_cache_bundle(bundle_text(Json{{"quest", packed(quest)}, {"updates", packed(updates)}}));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ((*decoded)["quest"]["records"].size(), 1U);
  EXPECT_EQ(to_compact((*decoded)["updates"]["records"]), R"([{"data":"","id":9,"status":2,"table":9}])");
}

}  // namespace
