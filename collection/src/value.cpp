#include "collection/value.hpp"

#include <algorithm>
#include <utility>

namespace quorvel::collection {

namespace {

constexpr std::size_t kFirstBlockBytes = 65536;
constexpr std::size_t kLargestBlockBytes = 65536;

}  // namespace

void* Arena::allocate_slow(std::size_t bytes, std::size_t align) {
  // Blocks double up to a megabyte; a larger request gets a block of its own size.
  const std::size_t usual = std::min(kLargestBlockBytes, std::max(kFirstBlockBytes, reserved_));
  const std::size_t size = std::max(usual, bytes + align);
  blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
  reserved_ += size;
  next_ = blocks_.back().get();
  end_ = next_ + size;
  return allocate_bytes(bytes, align);
}

bool Value::erase(std::string_view key) noexcept {
  Value* found = find_to_change(key);
  if (found == nullptr) return false;
  // `found` is the value of a member; members hold their value after the key.
  Member* member = members_;
  while (&member->value != found) ++member;
  std::move(member + 1, members_ + size_, member);
  --size_;
  return true;
}

Json to_json(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null: return Json(nullptr);
    case Value::Kind::boolean: return Json(value.as_bool());
    case Value::Kind::unsigned_integer: return Json(value.as_unsigned());
    case Value::Kind::signed_integer: return Json(value.as_signed());
    case Value::Kind::float_number: return Json(value.as_double());
    case Value::Kind::string: return Json(std::string(value.text()));
    case Value::Kind::list: {
      Json::array_t items;
      items.reserve(value.size());
      for (const Value& item : value.items()) items.push_back(to_json(item));
      return Json(std::move(items));
    }
    case Value::Kind::object: {
      Json::object_t members;
      // Already in key order: each insertion goes to the end.
      for (const Member& member : value.members()) members.emplace_hint(members.end(), member.key, to_json(member.value));
      return Json(std::move(members));
    }
  }
  return Json(nullptr);
}

Value from_json(const Json& json, Arena& arena) {
  switch (json.type()) {
    case Json::value_t::boolean: return Value::boolean(json.get<bool>());
    case Json::value_t::number_unsigned: return Value::unsigned_integer(json.get<std::uint64_t>());
    // Kept signed even when not negative: a signed integer is never unsigned, whatever its value.
    case Json::value_t::number_integer: return Value::signed_integer(json.get<std::int64_t>());
    case Json::value_t::number_float: return Value::float_number(json.get<double>());
    case Json::value_t::string: return Value::string(arena.copy(json.get_ref<const std::string&>()));
    case Json::value_t::array: {
      Value* items = arena.allocate<Value>(json.size());
      std::size_t i = 0;
      for (const Json& item : json) items[i++] = from_json(item, arena);
      return Value::list(items, json.size());
    }
    case Json::value_t::object: {
      Member* members = arena.allocate<Member>(json.size());
      std::size_t i = 0;
      for (const auto& [key, item] : json.items()) members[i++] = Member{arena.copy(key), from_json(item, arena)};
      return Value::object(members, json.size());
    }
    default: return Value();
  }
}

}  // namespace quorvel::collection
