#include "collection/value.hpp"

#include <algorithm>
#include <utility>

namespace quorvel::collection {

namespace {

constexpr std::size_t kFirstBlockBytes = 65536;
constexpr std::size_t kLargestBlockBytes = 65536;

}  // namespace

void Arena::use_block(std::size_t index) noexcept {
  current_ = index;
  next_ = blocks_[index].bytes.get();
  end_ = next_ + blocks_[index].size;
}

void* Arena::allocate_slow(std::size_t bytes, std::size_t align) {
  // After a reset, the kept blocks come first, in their order; one too small for this request is
  // passed over for this round.
  for (std::size_t i = blocks_.empty() || next_ == nullptr ? 0 : current_ + 1; i < blocks_.size(); ++i) {
    if (blocks_[i].size >= bytes + align) {
      use_block(i);
      return allocate_bytes(bytes, align);
    }
  }
  // Blocks are of the usual size (the two constants above, 64 KiB today); a larger request gets a
  // block of its own size.
  const std::size_t usual = std::min(kLargestBlockBytes, std::max(kFirstBlockBytes, reserved_));
  const std::size_t size = std::max(usual, bytes + align);
  blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(size), size});
  reserved_ += size;
  use_block(blocks_.size() - 1);
  return allocate_bytes(bytes, align);
}

void Arena::reset() noexcept {
  if (blocks_.empty()) return;
  use_block(0);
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

// Both conversions keep their own stack of pending values rather than recursing: a Json built
// elsewhere may nest far deeper than any save or row is allowed to.

Json to_json(const Value& value) {
  Json root;
  std::vector<std::pair<const Value*, Json*>> pending{{&value, &root}};
  while (!pending.empty()) {
    const auto [source, target] = pending.back();
    pending.pop_back();
    switch (source->kind()) {
      case Value::Kind::null: *target = nullptr; break;
      case Value::Kind::boolean: *target = source->as_bool(); break;
      case Value::Kind::unsigned_integer: *target = source->as_unsigned(); break;
      case Value::Kind::signed_integer: *target = source->as_signed(); break;
      case Value::Kind::float_number: *target = source->as_double(); break;
      case Value::Kind::string: *target = std::string(source->text()); break;
      case Value::Kind::list: {
        // Every entry is placed before any is filled: the array no longer moves once they are.
        *target = Json::array_t(source->size());
        auto& items = target->get_ref<Json::array_t&>();
        for (std::size_t i = 0; i < items.size(); ++i) pending.emplace_back(&source->items()[i], &items[i]);
        break;
      }
      case Value::Kind::object: {
        *target = Json::object();
        auto& members = target->get_ref<Json::object_t&>();
        // Already in key order: each member goes to the end; map nodes never move.
        for (const Member& member : source->members()) {
          auto at = members.emplace_hint(members.end(), member.key, nullptr);
          pending.emplace_back(&member.value, &at->second);
        }
        break;
      }
    }
  }
  return root;
}

Value from_json(const Json& json, Arena& arena) {
  Value root;
  std::vector<std::pair<const Json*, Value*>> pending{{&json, &root}};
  while (!pending.empty()) {
    const auto [source, target] = pending.back();
    pending.pop_back();
    switch (source->type()) {
      case Json::value_t::boolean: *target = Value::boolean(source->get<bool>()); break;
      case Json::value_t::number_unsigned: *target = Value::unsigned_integer(source->get<std::uint64_t>()); break;
      // Kept signed even when not negative: a signed integer is never unsigned, whatever its value.
      case Json::value_t::number_integer: *target = Value::signed_integer(source->get<std::int64_t>()); break;
      case Json::value_t::number_float: *target = Value::float_number(source->get<double>()); break;
      case Json::value_t::string: *target = Value::string(arena.copy(source->get_ref<const std::string&>())); break;
      case Json::value_t::array: {
        Value* items = arena.allocate<Value>(source->size());
        *target = Value::list(items, source->size());
        std::size_t i = 0;
        for (const Json& item : *source) pending.emplace_back(&item, &items[i++]);
        break;
      }
      case Json::value_t::object: {
        // The keys are in place before the object is made of them; the values follow.
        Member* members = arena.allocate<Member>(source->size());
        std::size_t i = 0;
        for (auto it = source->begin(); it != source->end(); ++it, ++i) {
          members[i].key = arena.copy(it.key());
          pending.emplace_back(&it.value(), &members[i].value);
        }
        *target = Value::object(members, source->size());
        break;
      }
      default: *target = Value(); break;
    }
  }
  return root;
}

}  // namespace quorvel::collection
