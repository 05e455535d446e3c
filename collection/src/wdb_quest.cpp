// Quest cache records: a fixed part at known offsets, a text block at the end found by search,
// and the objectives before that block, found backwards.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "collection/utf8.hpp"
#include "collection/wdb.hpp"
#include "cache_io.hpp"

namespace quorvel::collection {

namespace {

using detail::fail;
using detail::load_u32;

constexpr std::size_t kTextHeaderBytes = 12;
constexpr std::size_t kObjectiveBytes = 43;
constexpr std::size_t kTextCount = 9;

struct TextField {
  const char* key;
  std::size_t width;
};

// In header order, which is also the order of the texts after the header.
constexpr std::array<TextField, kTextCount> kTextFields{{
    {"title", 9},
    {"objectiveText", 12},
    {"description", 12},
    {"area", 9},
    {"giverText", 10},
    {"giverName", 8},
    {"turnInText", 10},
    {"turnInName", 8},
    {"completion", 11},
}};

// The most bytes the nine texts can take together; no header further from the end can fit.
constexpr std::size_t max_text_bytes() {
  std::size_t total = 0;
  for (const TextField& field : kTextFields) total += (std::size_t{1} << field.width) - 1;
  return total;
}

// The nine text lengths of a 12-byte header, read most significant bit first.
std::array<std::size_t, kTextCount> decode_text_lengths(const std::uint8_t* header) {
  std::uint64_t high = 0;
  for (std::size_t i = 0; i < 8; ++i) high = (high << 8) | header[i];
  std::uint32_t low = 0;
  for (std::size_t i = 8; i < 12; ++i) low = (low << 8) | header[i];

  std::array<std::size_t, kTextCount> lengths{};
  std::size_t first = 0;
  for (std::size_t k = 0; k < kTextCount; ++k) {
    const std::size_t width = kTextFields[k].width;
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    std::uint64_t value;
    if (first + width <= 64) {
      value = high >> (64 - first - width);
    } else if (first >= 64) {
      value = low >> (32 - (first - 64) - width);
    } else {
      const std::size_t low_bits = first + width - 64;
      value = (high << low_bits) | (low >> (32 - low_bits));
    }
    lengths[k] = static_cast<std::size_t>(value & mask);
    first += width;
  }
  return lengths;
}

// The multipliers keep four decimal places; a value that is not finite has no number.
Json rounded_multiplier(float stored) {
  if (!std::isfinite(stored)) return Json(nullptr);
  return Json(std::round(static_cast<double>(stored) * 10000.0) / 10000.0);
}

}  // namespace

std::expected<QuestRecord, std::string> parse_quest_record(std::uint32_t id, ByteView data) {
  const std::size_t size = data.size();
  if (size <= 3) return fail("record ends early");
  if (size < kTextHeaderBytes + 1) return fail("no quest text block");

  // The text block: the header position nearest the end whose lengths fill the rest exactly.
  std::size_t header_at = 0;
  std::array<std::size_t, kTextCount> lengths{};
  for (std::size_t h = size - kTextHeaderBytes; h >= 1; --h) {
    const std::size_t room = size - (h + kTextHeaderBytes);
    if (room > max_text_bytes()) break;
    lengths = decode_text_lengths(data.data() + h);
    std::size_t sum = 0;
    for (std::size_t length : lengths) sum += length;
    if (lengths[0] != 0 && sum == room) {
      header_at = h;
      break;
    }
  }
  if (header_at == 0) return fail("no quest text block");

  Json record = Json::object();
  std::size_t text_at = header_at + kTextHeaderBytes;
  for (std::size_t k = 0; k < kTextCount; ++k) {
    auto text = read_record_text(data, text_at, lengths[k]);
    if (!text) return std::unexpected(std::move(text.error()));
    record[kTextFields[k].key] = std::move(*text);
    text_at += lengths[k];
  }

  // Objectives, backwards from the text header: each ends with its description length, the
  // byte 0x80 and the description itself.
  Json::array_t objectives_backwards;
  std::size_t end = header_at;
  while (end > kObjectiveBytes) {
    const std::size_t longest = std::min<std::size_t>(end - kObjectiveBytes, 255);
    bool found = false;
    for (std::size_t i = 0; i <= longest; ++i) {
      const std::size_t p = end - i;
      if (data[p - 2] != i || data[p - 1] != 0x80) continue;
      const std::size_t start = p - kObjectiveBytes;
      const std::uint32_t objective_id = load_u32(data.data() + start);
      const std::uint32_t type = load_u32(data.data() + start + 4);
      if (objective_id == 0 || type > 63) continue;
      Json objective = Json::object();
      objective["amount"] = load_u32(data.data() + start + 13);
      objective["description"] = lossy_utf8(as_text(data.subspan(p, i)));
      objective["id"] = objective_id;
      objective["object"] = make_integer(std::bit_cast<std::int32_t>(load_u32(data.data() + start + 9)));
      objective["storageIndex"] = data[start + 8];
      objective["type"] = type;
      objectives_backwards.push_back(std::move(objective));
      end = start;
      found = true;
      break;
    }
    if (!found) break;
  }
  Json objectives(Json::array_t(objectives_backwards.rbegin(), objectives_backwards.rend()));

  const std::uint32_t stored_id = load_u32(data.data());
  if (stored_id != id) {
    return fail("quest record " + std::to_string(id) + " holds quest " + std::to_string(stored_id));
  }

  // Item slots: item and amount, the first two u32 of each slot; item 0 marks an empty slot.
  auto read_slots = [&](std::size_t first, std::size_t stride, std::size_t count,
                        Json& out) -> std::expected<void, std::string> {
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t at = first + stride * k;
      auto amount = read_record_u32(data, at + 4);
      if (!amount) return std::unexpected(std::move(amount.error()));
      const std::uint32_t item = load_u32(data.data() + at);
      if (item == 0) continue;
      out.push_back(Json{{"amount", *amount}, {"item", item}});
    }
    return {};
  };
  Json rewards = Json::array();
  if (auto read = read_slots(116, 16, 4, rewards); !read) return std::unexpected(std::move(read.error()));
  Json choices = Json::array();
  if (auto read = read_slots(180, 12, 6, choices); !read) return std::unexpected(std::move(read.error()));

  Json reputation = Json::array();
  for (std::size_t j = 0; j < 5 && size >= 312 + 16 * j; ++j) {
    const std::uint8_t* slot = data.data() + 300 + 16 * j;
    const auto faction = std::bit_cast<std::int32_t>(load_u32(slot));
    if (faction <= 0) continue;
    reputation.push_back(Json{{"difficulty", make_integer(std::bit_cast<std::int32_t>(load_u32(slot + 4)))},
                              {"faction", make_integer(faction)},
                              {"override", make_integer(std::bit_cast<std::int32_t>(load_u32(slot + 8)))}});
  }

  // The record is at least 248 bytes here, so the fixed fields all lie inside it.
  auto signed_at = [&](std::size_t offset) {
    return make_integer(std::bit_cast<std::int32_t>(load_u32(data.data() + offset)));
  };
  auto float_at = [&](std::size_t offset) { return std::bit_cast<float>(load_u32(data.data() + offset)); };

  record["choices"] = std::move(choices);
  record["id"] = stored_id;
  record["level"] = signed_at(8);
  record["minLevel"] = signed_at(16);
  record["money"] = signed_at(48);
  record["moneyDifficulty"] = signed_at(52);
  record["moneyMultiplier"] = rounded_multiplier(float_at(56));
  record["nextQuest"] = signed_at(36);
  record["objectives"] = std::move(objectives);
  record["questInfo"] = signed_at(28);
  record["reputation"] = std::move(reputation);
  record["rewards"] = std::move(rewards);
  record["sort"] = signed_at(24);
  record["xpDifficulty"] = signed_at(40);
  record["xpMultiplier"] = rounded_multiplier(float_at(44));
  return record;
}

}  // namespace quorvel::collection
