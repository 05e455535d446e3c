/*
 * Turns a client record cache file into a JSON document. wdb_to_json first has read_wdb_file check
 * the header and cut the body into views of single records, then picks a parser by the kind found
 * from the magic; the quest parser lives in wdb_quest.cpp. The parsers share the read_record_*
 * functions, which check bounds and return an error instead of reading outside the record. A
 * broken container fails the whole call, while a record that does not parse only raises a counter.
 * The record views point into the caller's bytes, so those must outlive any WdbFile.
 */
#include "collection/wdb.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "collection/utf8.hpp"
#include "cache_io.hpp"

namespace quorvel::collection {

namespace {

using detail::fail;
using detail::load_u32;

constexpr std::string_view kEndsEarly = "record ends early";

// The letters stand in the order they have in the file, since read_wdb_file compares them byte by
// byte; `kind` is the string wdb_to_json later picks a parser by.
struct Magic {
  std::array<std::uint8_t, 4> bytes;
  const char* kind;
};

constexpr std::array<Magic, 5> kMagics{{
    {{'B', 'O', 'G', 'W'}, "gameobject"},
    {{'B', 'O', 'M', 'W'}, "creature"},
    {{'T', 'S', 'Q', 'W'}, "quest"},
    {{'C', 'P', 'N', 'W'}, "npc"},
    {{'T', 'X', 'G', 'P'}, "pagetext"},
}};

// The bit header of a creature record: fields read most significant bit first.
class BitHeader {
 public:
  explicit BitHeader(ByteView data) : data_(data) {}

  // `width` bits starting at bit `first`, or nothing when a bit lies at or past the record end.
  std::optional<std::uint32_t> field(std::size_t first, std::size_t width) const {
    std::uint32_t value = 0;
    for (std::size_t b = first; b < first + width; ++b) {
      const std::size_t byte = b / 8;
      if (byte >= data_.size()) return std::nullopt;
      // Bit 0 is the top bit of byte 0. Bit 11, for example, lies in byte 1 at 11 % 8 = 3, so the
      // shift is 7 - 3 = 4.
      const std::uint32_t bit = (static_cast<std::uint32_t>(data_[byte]) >> (7 - b % 8)) & 1U;
      // Earlier bits move up as later ones arrive, so a field may straddle bytes; a width above 32
      // would push its first bits out of the result.
      value = (value << 1) | bit;
    }
    return value;
  }

 private:
  ByteView data_;
};

// JSON has no form for NaN or infinity, so those become null. Widening to double is exact and does
// no rounding: a stored 0.1f comes out as roughly 0.100000001.
Json float_or_null(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  return Json(static_cast<double>(value));
}

}  // namespace

// ---- Field readers ----

std::expected<std::uint8_t, std::string> read_record_u8(ByteView data, std::size_t offset) {
  if (offset >= data.size()) return fail(std::string(kEndsEarly));
  return data[offset];
}

std::expected<std::uint32_t, std::string> read_record_u32(ByteView data, std::size_t offset) {
  // The offset is tested first because the subtraction is unsigned and would wrap for an offset
  // past the end. In a 10-byte record offset 6 still reads (4 bytes left), offset 7 fails.
  if (offset > data.size() || data.size() - offset < 4) return fail(std::string(kEndsEarly));
  return load_u32(data.data() + offset);
}

std::expected<std::int32_t, std::string> read_record_i32(ByteView data, std::size_t offset) {
  auto value = read_record_u32(data, offset);
  if (!value) return std::unexpected(std::move(value.error()));
  // Reinterprets the same 32 bits, so 0xFFFFFFFF becomes -1.
  return std::bit_cast<std::int32_t>(*value);
}

std::expected<float, std::string> read_record_f32(ByteView data, std::size_t offset) {
  auto value = read_record_u32(data, offset);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::bit_cast<float>(*value);
}

std::expected<std::string, std::string> read_record_text(ByteView data, std::size_t offset,
                                                         std::size_t count) {
  // Comparing against the remaining bytes avoids computing offset + count, which could wrap. A
  // count of 0 is valid even at the very end and gives an empty string.
  if (offset > data.size() || data.size() - offset < count) return fail("text runs past the record");
  return lossy_utf8(as_text(data.subspan(offset, count)));
}

std::expected<std::uint32_t, std::string> next_list_u32(ByteView data, std::size_t offset,
                                                        std::size_t index) {
  // Keeps offset + 4 * index from wrapping round to a small offset that would then pass the bounds
  // check in read_record_u32.
  if (index > (SIZE_MAX - offset) / 4) return fail(std::string(kEndsEarly));
  return read_record_u32(data, offset + 4 * index);
}

// Stops at the first entry that does not fit and returns its error, never a partial list. Nothing
// is reserved from `count`, so a huge count costs no more memory than the entries really present.
std::expected<std::vector<std::uint32_t>, std::string> collect_u32_list(ByteView data,
                                                                        std::size_t offset,
                                                                        std::size_t count) {
  std::vector<std::uint32_t> values;
  for (std::size_t i = 0; i < count; ++i) {
    auto value = next_list_u32(data, offset, i);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(*value);
  }
  return values;
}

std::expected<std::vector<std::uint32_t>, std::string> read_record_u32_list(ByteView data,
                                                                            std::size_t offset,
                                                                            std::size_t count) {
  return collect_u32_list(data, offset, count);
}

std::vector<std::string> drop_empty_names(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& name) { return name.empty(); });
  return names;
}

// ---- Container ----

std::expected<WdbFile, std::string> read_wdb_file(ByteView file) {
  // The minimum also covers the unchecked header reads below, which reach up to byte 20; the
  // header constant must not drop under that. The maximum bounds the work done on one file.
  if (file.size() < kRecordCacheHeaderBytes || file.size() > kMaxRecordCacheBytes) {
    return fail("not a cache file of a plausible size");
  }
  const Magic* magic = nullptr;
  for (const Magic& m : kMagics) {
    if (std::memcmp(file.data(), m.bytes.data(), 4) == 0) magic = &m;
  }
  if (magic == nullptr) return fail("unknown cache magic");

  WdbFile out;
  out.kind = magic->kind;
  out.build = load_u32(file.data() + 4);
  // The four locale bytes are stored back to front: "SUne" at offsets 8 to 11 becomes "enUS".
  const std::array<std::uint8_t, 4> locale{file[11], file[10], file[9], file[8]};
  out.locale = lossy_utf8(as_text(locale));
  out.version = load_u32(file.data() + 16);

  const std::size_t size = file.size();
  std::size_t p = kRecordCacheHeaderBytes;
  // p never passes size, so the subtraction cannot wrap. Fewer than 8 bytes left over cannot hold
  // an id and a length, and end the loop without an error.
  while (size - p >= 8) {
    const std::uint32_t id = load_u32(file.data() + p);
    const std::uint32_t length = load_u32(file.data() + p + 4);
    // Only the pair of zeros ends the list; an id of 0 with a length, or an empty record with an
    // id, is kept as a record.
    if (id == 0 && length == 0) break;
    // p + 8 <= size <= 32 MiB, so this cannot overflow.
    const std::size_t start = p + 8;
    if (length > size - start) return fail("record runs past the end");
    if (out.records.size() >= kMaxRecordCacheRecords) return fail("too many records");
    // Stores a view, not a copy of the record's bytes.
    out.records.push_back({id, file.subspan(start, length)});
    p = start + length;
  }
  return out;
}

std::expected<WdbDocument, std::string> wdb_to_json(ByteView file) {
  auto container = read_wdb_file(file);
  if (!container) return std::unexpected(std::move(container.error()));

  using Parser = std::expected<Json, std::string> (*)(std::uint32_t, ByteView);
  // Stays null for the npc and pagetext kinds. Their documents then carry the header values with
  // an empty record list and a failed count of 0, however many records the container holds.
  Parser parser = nullptr;
  if (container->kind == "gameobject") parser = parse_gameobject_record;
  if (container->kind == "creature") parser = parse_creature_record;
  if (container->kind == "quest") parser = parse_quest_record;

  Json records = Json::array();
  std::uint64_t failed = 0;
  if (parser != nullptr) {
    records.get_ref<Json::array_t&>().reserve(container->records.size());
    for (const WdbRecordView& record : container->records) {
      auto parsed = parser(record.id, record.data);
      if (parsed) {
        records.push_back(std::move(*parsed));
      } else {
        // The parser's message is dropped here; the document tells how many records failed, not
        // which or why.
        ++failed;
      }
    }
  }

  Json document = Json::object();
  document["build"] = container->build;
  document["failed"] = failed;
  document["kind"] = container->kind;
  document["locale"] = std::move(container->locale);
  document["records"] = std::move(records);
  document["version"] = container->version;
  return document;
}

// ---- Game-object records ----

std::expected<GameObjectRecord, std::string> parse_gameobject_record(std::uint32_t id, ByteView data) {
  if (data.size() < 8) return fail(std::string(kEndsEarly));
  const std::uint32_t type = load_u32(data.data());
  const std::uint32_t display = load_u32(data.data() + 4);

  std::vector<std::string> names;
  names.reserve(4);
  std::size_t p = 8;
  for (int k = 0; k < 4; ++k) {
    const auto* begin = data.data() + p;
    // After a name that ends on the last byte, p equals the record size, and the test keeps memchr
    // from searching there. A missing name is thus an error, while an empty one still needs its
    // zero byte.
    const void* zero = p < data.size() ? std::memchr(begin, 0, data.size() - p) : nullptr;
    if (zero == nullptr) return fail("name without an end");
    const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - begin);
    names.push_back(lossy_utf8(as_text(data.subspan(p, length))));
    // Steps over the zero byte too: a 5-letter name at 8 has its zero at 13, so the next name
    // starts at 14.
    p += length + 1;
  }

  Json record = Json::object();
  record["display"] = display;
  record["id"] = id;
  // Must come before the next line, which moves `names` away. This is the first slot even when it
  // is empty, whereas the list leaves empty names out.
  record["name"] = names.front();
  record["names"] = drop_empty_names(std::move(names));
  record["type"] = type;
  return record;
}

// ---- Creature records ----

std::expected<CreatureRecord, std::string> parse_creature_record(std::uint32_t id, ByteView data) {
  constexpr std::string_view kHeaderEnds = "bit header ends early";
  if (data.size() <= 3) return fail(std::string(kHeaderEnds));

  const BitHeader header(data);
  std::array<std::size_t, 3> tail_lengths{};  // title, titleAlt, cursor
  // Pairs of first bit and width. They cover bits 0 to 27; bit 28 is not read, and the name
  // lengths start at bit 29.
  constexpr std::array<std::pair<std::size_t, std::size_t>, 3> kTailFields{{{0, 11}, {11, 11}, {22, 6}}};
  for (std::size_t i = 0; i < 3; ++i) {
    auto value = header.field(kTailFields[i].first, kTailFields[i].second);
    if (!value) return fail(std::string(kHeaderEnds));
    tail_lengths[i] = *value;
  }
  // Name k at bit 29 + 22k, its alternative right after; both 11 bits.
  std::array<std::size_t, 8> name_lengths{};
  for (std::size_t k = 0; k < 8; ++k) {
    auto value = header.field(29 + 11 * k, 11);
    if (!value) return fail(std::string(kHeaderEnds));
    name_lengths[k] = *value;
  }

  std::vector<std::string> names;
  // The last name length ends at bit 29 + 8 * 11 = 117, which rounds up to 15 whole bytes, so the
  // texts begin at byte 15.
  std::size_t offset = 15;
  for (std::size_t length : name_lengths) {
    // A length of 0 takes no bytes and adds no entry, so an index in `names` need not match the
    // slot k. A length of 1 takes one byte and adds an empty string.
    if (length == 0) continue;
    // The stored length counts one closing byte, which is left out of the text but stepped over by
    // the offset.
    auto text = read_record_text(data, offset, length - 1);
    if (!text) return std::unexpected(std::move(text.error()));
    names.push_back(std::move(*text));
    offset += length;
  }
  // End of the names. The fixed fields that follow have no constant place in the record and are
  // addressed relative to this point.
  const std::size_t e = offset;

  auto display_count = read_record_u32(data, e + 26);
  if (!display_count) return std::unexpected(std::move(display_count.error()));
  // Bounds the loop below and the offsets computed from n.
  if (*display_count > 16) {
    return fail("creature " + std::to_string(id) + ": display count " + std::to_string(*display_count));
  }
  const std::size_t n = *display_count;
  Json displays = Json::array();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t at = e + 34 + 12 * k;
    auto display = read_record_u32(data, at);
    if (!display) return std::unexpected(std::move(display.error()));
    auto scale = read_record_f32(data, at + 4);
    if (!scale) return std::unexpected(std::move(scale.error()));
    auto probability = read_record_f32(data, at + 8);
    if (!probability) return std::unexpected(std::move(probability.error()));
    Json entry = Json::object();
    entry["display"] = *display;
    entry["probability"] = float_or_null(*probability);
    entry["scale"] = float_or_null(*scale);
    displays.push_back(std::move(entry));
  }

  // The count follows the display entries with 8 bytes between: with n = 2 the entries start at e
  // + 34 and e + 46, end at e + 58, and the count is at e + 66.
  auto item_count = read_record_u32(data, e + 42 + 12 * n);
  if (!item_count) return std::unexpected(std::move(item_count.error()));
  const std::uint64_t q = *item_count;
  // The second test guarantees that the subtraction below does not wrap.
  if (q > 64 || 4 * q > data.size()) {
    return fail("creature " + std::to_string(id) + ": quest item count " + std::to_string(q));
  }
  // The quest items are the last bytes of the record, and the title texts lie directly before
  // them, so both are located from the end. With 200 bytes, q = 2 and tail lengths 10, 0 and 5,
  // the items start at 192 and the title at 177.
  const std::size_t items_at = data.size() - 4 * static_cast<std::size_t>(q);
  auto quest_items = read_record_u32_list(data, items_at, static_cast<std::size_t>(q));
  if (!quest_items) return std::unexpected(std::move(quest_items.error()));

  const std::size_t tail_sum = tail_lengths[0] + tail_lengths[1] + tail_lengths[2];
  // Without this test the start of the tail texts would wrap below zero.
  if (items_at < tail_sum) return fail("title runs before the record");
  std::array<std::string, 3> tail_texts;
  std::size_t at = items_at - tail_sum;
  for (std::size_t i = 0; i < 3; ++i) {
    if (tail_lengths[i] == 0) continue;
    auto text = read_record_text(data, at, tail_lengths[i] - 1);
    if (!text) return std::unexpected(std::move(text.error()));
    tail_texts[i] = std::move(*text);
    at += tail_lengths[i];
  }

  // The item count was read from e + 42 or later, so these two bytes are already known to lie
  // inside the record.
  auto type = read_record_u8(data, e + 12);
  if (!type) return std::unexpected(std::move(type.error()));
  auto family = read_record_u8(data, e + 13);
  if (!family) return std::unexpected(std::move(family.error()));

  Json record = Json::object();
  record["cursor"] = std::move(tail_texts[2]);
  record["displays"] = std::move(displays);
  record["family"] = *family;
  record["id"] = id;
  // Copied before `names` is moved on the next line. With no stored names at all, the field is an
  // empty string rather than null.
  record["name"] = names.empty() ? std::string() : names.front();
  record["names"] = std::move(names);
  record["questItems"] = std::move(*quest_items);
  record["title"] = std::move(tail_texts[0]);
  record["titleAlt"] = std::move(tail_texts[1]);
  record["type"] = *type;
  return record;
}

}  // namespace quorvel::collection
