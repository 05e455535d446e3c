#pragma once
// The value model of a save as the checks walk it: built once per check in an arena and freed with
// it, so that tens of thousands of values cost a few large allocations instead of one each.
//
// A Value is a small view: copying it copies the view, not what it refers to. Strings are views into
// the text they were read from (the save text, a decoded row) or into the arena when they had to be
// decoded; lists and objects are arrays in the arena. Numbers keep the three representations of the
// JSON model (unsigned 64-bit, signed 64-bit for negative values only, 64-bit float) and objects keep
// their members in ascending byte order of the key, each key once, exactly like `Json`.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "collection/json.hpp"

namespace quorvel::collection {

// A bump allocator: allocations live until the arena is reset or destroyed, all at once.
class Arena {
 public:
  Arena() = default;
  // A moved-from arena is empty: nothing it hands out afterwards lands in the blocks it gave away.
  Arena(Arena&& other) noexcept
      : blocks_(std::move(other.blocks_)),
        next_(std::exchange(other.next_, nullptr)),
        end_(std::exchange(other.end_, nullptr)),
        reserved_(std::exchange(other.reserved_, 0)),
        current_(std::exchange(other.current_, 0)) {
    other.blocks_.clear();
  }
  Arena& operator=(Arena&& other) noexcept {
    if (this != &other) {
      blocks_ = std::move(other.blocks_);
      other.blocks_.clear();
      next_ = std::exchange(other.next_, nullptr);
      end_ = std::exchange(other.end_, nullptr);
      reserved_ = std::exchange(other.reserved_, 0);
      current_ = std::exchange(other.current_, 0);
    }
    return *this;
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Uninitialised room for `count` objects of a trivially copyable type.
  template <typename T>
  T* allocate(std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (count == 0) return nullptr;
    return static_cast<T*>(allocate_bytes(count * sizeof(T), alignof(T)));
  }

  template <typename T>
  T* copy(std::span<const T> items) {
    T* out = allocate<T>(items.size());
    if (!items.empty()) std::memcpy(out, items.data(), items.size() * sizeof(T));
    return out;
  }

  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    char* out = allocate<char>(text.size());
    std::memcpy(out, text.data(), text.size());
    return {out, text.size()};
  }

  // Gives back the end of the latest allocation, which held `old_count` objects, keeping `new_count`.
  template <typename T>
  void shrink_latest(T* latest, std::size_t old_count, std::size_t new_count) noexcept {
    if (reinterpret_cast<std::byte*>(latest + old_count) == next_) next_ = reinterpret_cast<std::byte*>(latest + new_count);
  }

  // The bytes taken from the system so far.
  std::size_t reserved_bytes() const noexcept { return reserved_; }

  // Ends the life of everything allocated so far but keeps the blocks, which later allocations fill
  // again in the same order: the same work after a reset takes no new memory from the system.
  void reset() noexcept;

 private:
  void* allocate_bytes(std::size_t bytes, std::size_t align) {
    auto at = (reinterpret_cast<std::uintptr_t>(next_) + (align - 1)) & ~static_cast<std::uintptr_t>(align - 1);
    if (next_ == nullptr || at + bytes > reinterpret_cast<std::uintptr_t>(end_)) return allocate_slow(bytes, align);
    next_ = reinterpret_cast<std::byte*>(at + bytes);
    return reinterpret_cast<void*>(at);
  }
  void* allocate_slow(std::size_t bytes, std::size_t align);
  void use_block(std::size_t index) noexcept;

  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0;
  };
  std::vector<Block> blocks_;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t reserved_ = 0;
  std::size_t current_ = 0;  // the block that next_ points into, when there is one
};

struct Member;

class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, unsigned_integer, signed_integer, float_number, string, list, object };

  constexpr Value() noexcept : u_(0) {}

  static Value boolean(bool value) noexcept {
    Value v;
    v.kind_ = Kind::boolean;
    v.u_ = value ? 1 : 0;
    return v;
  }
  static Value unsigned_integer(std::uint64_t value) noexcept {
    Value v;
    v.kind_ = Kind::unsigned_integer;
    v.u_ = value;
    return v;
  }
  // The readers use it for negative values only; a signed integer is never unsigned, whatever its value.
  static Value signed_integer(std::int64_t value) noexcept {
    Value v;
    v.kind_ = Kind::signed_integer;
    v.i_ = value;
    return v;
  }
  static Value float_number(double value) noexcept {
    Value v;
    v.kind_ = Kind::float_number;
    v.f_ = value;
    return v;
  }
  // The view must outlive the value.
  static Value string(std::string_view text) noexcept {
    Value v;
    v.kind_ = Kind::string;
    v.size_ = static_cast<std::uint32_t>(text.size());
    v.chars_ = text.data();
    return v;
  }
  static Value list(Value* items, std::size_t count) noexcept {
    Value v;
    v.kind_ = Kind::list;
    v.size_ = static_cast<std::uint32_t>(count);
    v.items_ = items;
    return v;
  }
  // `members` must be in ascending byte order of their keys, each key once, and their keys must not
  // change afterwards (their values may).
  static Value object(Member* members, std::size_t count) noexcept;

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::null; }
  bool is_boolean() const noexcept { return kind_ == Kind::boolean; }
  bool is_unsigned() const noexcept { return kind_ == Kind::unsigned_integer; }
  // Either integer representation; never a float.
  bool is_integer() const noexcept { return kind_ == Kind::unsigned_integer || kind_ == Kind::signed_integer; }
  bool is_float() const noexcept { return kind_ == Kind::float_number; }
  bool is_number() const noexcept { return is_integer() || is_float(); }
  bool is_string() const noexcept { return kind_ == Kind::string; }
  bool is_list() const noexcept { return kind_ == Kind::list; }
  bool is_object() const noexcept { return kind_ == Kind::object; }

  bool as_bool() const noexcept { return u_ != 0; }
  std::uint64_t as_unsigned() const noexcept { return u_; }
  std::int64_t as_signed() const noexcept { return i_; }
  // Any number, as a 64-bit float.
  double as_double() const noexcept {
    if (kind_ == Kind::float_number) return f_;
    return kind_ == Kind::signed_integer ? static_cast<double>(i_) : static_cast<double>(u_);
  }
  std::string_view text() const noexcept { return {chars_, size_}; }

  // The entries of a list, the members of an object; empty for anything else.
  std::span<const Value> items() const noexcept {
    return kind_ == Kind::list ? std::span<const Value>(items_, size_) : std::span<const Value>();
  }
  std::span<const Member> members() const noexcept;
  // The number of entries of a list or members of an object; 0 for anything else.
  std::size_t size() const noexcept { return kind_ == Kind::list || kind_ == Kind::object ? size_ : 0; }
  bool empty() const noexcept { return size() == 0; }

  // The member `key` of an object; nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const noexcept;

  // Changes in place, for the values that a check builds and owns.
  std::span<Member> members_to_change() noexcept;
  Value* find_to_change(std::string_view key) noexcept { return const_cast<Value*>(find(key)); }
  // Removes the member `key` of an object; false when there was none.
  bool erase(std::string_view key) noexcept;

 private:
  // One of 16 bits for a key, from its length and its first and last bytes.
  static std::uint16_t key_bit(std::string_view key) noexcept {
    if (key.empty()) return 1;
    const auto first = static_cast<unsigned char>(key.front());
    const auto last = static_cast<unsigned char>(key.back());
    return static_cast<std::uint16_t>(1u << ((first + last * 3u + key.size() * 5u) & 15u));
  }

  Kind kind_ = Kind::null;
  // For an object, the bits of all its keys: most lookups in a row are of members it does not have,
  // and a key whose bit is clear is not there. Removing a member leaves its bit set, which only
  // costs a search.
  std::uint16_t key_bits_ = 0;
  std::uint32_t size_ = 0;
  union {
    std::uint64_t u_;
    std::int64_t i_;
    double f_;
    const char* chars_;
    Value* items_;
    Member* members_;
  };
};

struct Member {
  std::string_view key;
  Value value;
};

// Keys are short: comparing them in place beats a call to memcmp, and most differ in their first byte.
inline bool same_key(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Byte order, as std::string compares.
inline bool key_before(std::string_view a, std::string_view b) noexcept {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// The key bits live in what would otherwise be padding.
static_assert(sizeof(Value) == 16);

inline Value Value::object(Member* members, std::size_t count) noexcept {
  Value v;
  v.kind_ = Kind::object;
  v.size_ = static_cast<std::uint32_t>(count);
  v.members_ = members;
  for (std::size_t i = 0; i < count; ++i) v.key_bits_ = static_cast<std::uint16_t>(v.key_bits_ | key_bit(members[i].key));
  return v;
}

inline std::span<const Member> Value::members() const noexcept {
  return kind_ == Kind::object ? std::span<const Member>(members_, size_) : std::span<const Member>();
}

inline std::span<Member> Value::members_to_change() noexcept {
  return kind_ == Kind::object ? std::span<Member>(members_, size_) : std::span<Member>();
}

inline const Value* Value::find(std::string_view key) const noexcept {
  if (kind_ != Kind::object || (key_bits_ & key_bit(key)) == 0) return nullptr;
  const Member* first = members_;
  std::size_t count = size_;
  // Binary search down to a short run, then a scan: most objects have a handful of members.
  while (count > 8) {
    const std::size_t half = count / 2;
    if (key_before(key, first[half].key)) {
      count = half;
    } else {
      first += half;
      count -= half;
    }
  }
  for (const Member* end = first + count; first != end; ++first) {
    if (same_key(first->key, key)) return &first->value;
  }
  return nullptr;
}

// The member `key` of `object`, or nullptr when absent or when `object` is null or not an object:
// a chain of lookups finds nothing below a missing value.
inline const Value* find_member(const Value* object, std::string_view key) noexcept {
  return object == nullptr ? nullptr : object->find(key);
}

inline const Value* find_member(const Value& object, std::string_view key) noexcept { return object.find(key); }

// The same value in the program-wide model, for replies and documents.
Json to_json(const Value& value);

// A copy of `json` whose arrays and strings live in `arena`.
Value from_json(const Json& json, Arena& arena);

}  // namespace quorvel::collection
