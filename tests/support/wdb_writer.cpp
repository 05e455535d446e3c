/*
 * Serialises plain descriptions of cache records and files into bytes, with integers little-endian
 * and packed lengths most significant bit first. The record writers return only a body; the caller
 * puts it into a WdbRecordPlan, and write_wdb_file adds the file header, the id and the length.
 * The update cache has a writer of its own that takes raw entry data. Overrides in the plans let a
 * stored length or count disagree with the data, while a value too large for a packed field
 * throws.
 */
#include "support/wdb_writer.hpp"

#include <array>
#include <bit>
#include <stdexcept>

namespace quorvel::test {

ByteString bytes_of(std::string_view text) { return ByteString(text.begin(), text.end()); }

void append_u32(ByteString& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append_f32(ByteString& out, float value) { append_u32(out, std::bit_cast<std::uint32_t>(value)); }

// Overwrites bytes that must already be there: at() throws std::out_of_range instead of growing
// the buffer.
void put_u32(ByteString& out, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_bits(ByteString& out, std::size_t offset, std::size_t first_bit, std::size_t width, std::uint32_t value) {
  // The width test comes first because shifting a 32-bit value by 32 is undefined. Widths go up to
  // 32.
  if (width < 32 && value >> width != 0) throw std::invalid_argument("value does not fit its bit field");
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t bit = first_bit + i;
    // Bit 0 is the top bit of the first byte. Storing 12 in 11 bits from bit 29 sets bits 36 and
    // 37, which makes the byte at offset + 4 0x0C if its other bits are clear.
    const auto mask = static_cast<std::uint8_t>(0x80U >> (bit % 8));
    std::uint8_t& byte = out.at(offset + bit / 8);
    if ((value >> (width - 1 - i)) & 1U) {
      byte = static_cast<std::uint8_t>(byte | mask);
    } else {
      // Zeros are written too, so a field can be set again over an older value.
      byte = static_cast<std::uint8_t>(byte & ~mask);
    }
  }
}

namespace {

// Byte by byte: inserting the range trips a false overflow report of GCC 12 at -O3.
void append_text(ByteString& out, std::string_view text) {
  for (char c : text) out.push_back(static_cast<std::uint8_t>(c));
}

void append_i32(ByteString& out, std::int32_t value) { append_u32(out, std::bit_cast<std::uint32_t>(value)); }

void append_zeros(ByteString& out, std::size_t count) { out.resize(out.size() + count, 0); }

// The stored length of an optional text: its bytes plus the terminator, or 0 when absent.
std::uint32_t stored_length(const std::optional<std::string>& text) {
  return text ? static_cast<std::uint32_t>(text->size() + 1) : 0U;
}

// A present but empty text still writes its terminator, in step with the stored length 1; an
// absent one writes nothing, in step with 0.
void append_terminated(ByteString& out, const std::optional<std::string>& text) {
  if (!text) return;
  append_text(out, *text);
  out.push_back(0);
}

}  // namespace

// ---- Record cache container ----

std::string wdb_magic(std::string_view kind) {
  if (kind == "gameobject") return "BOGW";
  if (kind == "creature") return "BOMW";
  if (kind == "quest") return "TSQW";
  if (kind == "npc") return "CPNW";
  if (kind == "pagetext") return "TXGP";
  throw std::invalid_argument("no such cache kind");
}

ByteString write_wdb_file(const WdbFilePlan& plan) {
  // Checked up front, since another size would shift every field after it.
  if (plan.magic.size() != 4 || plan.locale.size() != 4) throw std::invalid_argument("magic and locale take 4 bytes");
  ByteString out;
  append_text(out, plan.magic);
  append_u32(out, plan.build);
  // "enUS" is stored as "SUne".
  append_text(out, std::string(plan.locale.rbegin(), plan.locale.rend()));
  append_zeros(out, 4);
  append_u32(out, plan.version);
  append_zeros(out, 4);
  for (const WdbRecordPlan& record : plan.records) {
    append_u32(out, record.id);
    // Only the stored number changes with declared_length; the data goes out whole, so a test can
    // make a record claim more or less than it has.
    append_u32(out, record.declared_length.value_or(static_cast<std::uint32_t>(record.data.size())));
    out.insert(out.end(), record.data.begin(), record.data.end());
  }
  // The header takes 24 bytes, so a file without records is 32 bytes with this marker.
  if (plan.end_marker) append_zeros(out, 8);
  out.insert(out.end(), plan.trailing.begin(), plan.trailing.end());
  return out;
}

// ---- Game-object records ----

ByteString write_gameobject_record(const GameObjectPlan& plan) {
  ByteString out;
  append_u32(out, plan.type);
  append_u32(out, plan.display);
  // All four names are written, an empty one as a lone zero byte.
  for (const std::string& name : plan.names) {
    append_text(out, name);
    out.push_back(0);
  }
  return out;
}

// ---- Creature records ----

ByteString write_creature_record(const CreaturePlan& plan) {
  // The lengths fill bits 0 to 27 and 29 to 116 of these 15 bytes; bit 28 and the last three stay
  // zero. As the terminator counts, a title or name holds at most 2046 bytes and the cursor 62.
  ByteString out(15, 0);
  put_bits(out, 0, 0, 11, stored_length(plan.title));
  put_bits(out, 0, 11, 11, stored_length(plan.title_alt));
  put_bits(out, 0, 22, 6, stored_length(plan.cursor));
  for (std::size_t k = 0; k < plan.names.size(); ++k) put_bits(out, 0, 29 + 11 * k, 11, stored_length(plan.names[k]));
  // The names follow the header at once, but the title, its alternative and the cursor come after
  // the counts and the gap, although their lengths stand first.
  for (const auto& name : plan.names) append_terminated(out, name);

  append_zeros(out, 12);
  out.push_back(plan.type);
  out.push_back(plan.family);
  append_zeros(out, 12);
  append_u32(out, plan.display_count.value_or(static_cast<std::uint32_t>(plan.displays.size())));
  append_zeros(out, 4);
  for (const CreatureDisplayPlan& display : plan.displays) {
    append_u32(out, display.display);
    append_f32(out, display.scale);
    append_f32(out, display.probability);
  }
  append_zeros(out, 8);
  append_u32(out, plan.quest_item_count.value_or(static_cast<std::uint32_t>(plan.quest_items.size())));
  append_zeros(out, plan.gap);
  append_terminated(out, plan.title);
  append_terminated(out, plan.title_alt);
  append_terminated(out, plan.cursor);
  for (std::uint32_t item : plan.quest_items) append_u32(out, item);
  return out;
}

// ---- Quest records ----

ByteString write_quest_record(const QuestPlan& plan) {
  ByteString fixed;
  auto field = [&](std::size_t offset, std::uint32_t value) {
    // A shorter fixed_size drops each field that would cross its end instead of cutting it, which
    // lets a test build a shorter layout.
    if (offset + 4 > plan.fixed_size) return;
    if (fixed.size() < offset + 4) fixed.resize(offset + 4, 0);
    put_u32(fixed, offset, value);
  };
  auto signed_field = [&](std::size_t offset, std::int32_t value) { field(offset, std::bit_cast<std::uint32_t>(value)); };
  field(0, plan.id);
  signed_field(8, plan.level);
  signed_field(16, plan.min_level);
  signed_field(24, plan.sort);
  signed_field(28, plan.quest_info);
  signed_field(36, plan.next_quest);
  signed_field(40, plan.xp_difficulty);
  field(44, std::bit_cast<std::uint32_t>(plan.xp_multiplier));
  signed_field(48, plan.money);
  signed_field(52, plan.money_difficulty);
  field(56, std::bit_cast<std::uint32_t>(plan.money_multiplier));
  // Rewards are 16 bytes apart and choices 12: four rewards from 116 end at 180, where the choices
  // begin. The last reputation field ends at 376, inside the default 380.
  for (std::size_t m = 0; m < plan.rewards.size(); ++m) {
    field(116 + 16 * m, plan.rewards[m].item);
    field(120 + 16 * m, plan.rewards[m].amount);
  }
  for (std::size_t k = 0; k < plan.choices.size(); ++k) {
    field(180 + 12 * k, plan.choices[k].item);
    field(184 + 12 * k, plan.choices[k].amount);
  }
  for (std::size_t j = 0; j < plan.reputation.size(); ++j) {
    signed_field(300 + 16 * j, plan.reputation[j].faction);
    signed_field(304 + 16 * j, plan.reputation[j].difficulty);
    signed_field(308 + 16 * j, plan.reputation[j].override_value);
  }
  // Can only grow the buffer, as field() never writes past fixed_size; the rest becomes zeros.
  fixed.resize(plan.fixed_size, 0);

  ByteString out = fixed;
  for (const QuestObjectivePlan& objective : plan.objectives) {
    // The length is stored in one byte, and the description has no terminator.
    if (objective.description.size() > 255) throw std::invalid_argument("objective description too long");
    append_u32(out, objective.id);
    append_u32(out, objective.type);
    out.push_back(objective.storage_index);
    append_i32(out, objective.object);
    append_u32(out, objective.amount);
    append_zeros(out, 24);
    out.push_back(static_cast<std::uint8_t>(objective.description.size()));
    out.push_back(0x80);
    append_text(out, objective.description);
  }

  // One width per entry of plan.texts, in the same order. They add up to 89 bits, so 7 of the 96
  // in the 12-byte header stay zero.
  constexpr std::array<std::size_t, 9> kWidths{9, 12, 12, 9, 10, 8, 10, 8, 11};
  const std::size_t header_at = out.size();
  append_zeros(out, 12);
  std::size_t bit = 0;
  for (std::size_t k = 0; k < kWidths.size(); ++k) {
    // Unlike the creature texts these lengths count no terminator, and none is written. The title
    // "A quest" stores 7 in 9 bits: the header starts 03 and the top bit of the next byte is set.
    put_bits(out, header_at, bit, kWidths[k], static_cast<std::uint32_t>(plan.texts[k].size()));
    bit += kWidths[k];
  }
  for (const std::string& text : plan.texts) append_text(out, text);
  return out;
}

// ---- Update cache ----

ByteString write_update_cache_file(const UpdateCachePlan& plan) {
  ByteString out;
  // The file header is 44 bytes and each entry header 32, so one entry with "row" makes 79 bytes.
  // The sum only reserves memory; a change of layout must also be made in the appends below.
  std::size_t size = 44 + plan.trailing.size();
  for (const UpdateEntryPlan& entry : plan.entries) size += 32 + entry.data.size();
  out.reserve(size);
  append_text(out, "XFTH");
  append_u32(out, plan.version);
  append_u32(out, plan.build);
  append_zeros(out, 32);
  for (const UpdateEntryPlan& entry : plan.entries) {
    append_text(out, entry.magic);
    append_zeros(out, 12);
    append_u32(out, entry.table);
    append_u32(out, entry.id);
    append_u32(out, entry.declared_length.value_or(static_cast<std::uint32_t>(entry.data.size())));
    out.push_back(entry.status);
    append_zeros(out, 3);
    out.insert(out.end(), entry.data.begin(), entry.data.end());
  }
  out.insert(out.end(), plan.trailing.begin(), plan.trailing.end());
  return out;
}

}  // namespace quorvel::test
