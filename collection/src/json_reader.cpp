/*
 * Parses a JSON text by recursive descent into a Value whose lists, objects and decoded strings
 * are copied to the caller's arena. A read resets the cursor and the working buffers, then the
 * first character of each value picks its reader, and the array and object readers recurse for
 * what they hold. Finished elements wait on two stacks shared by all nesting levels until their
 * container closes. A failure at any point ends the whole read without a value.
 */
#include "json_reader.hpp"

#include <algorithm>
#include <cstdint>

#include "collection/hex.hpp"
#include "collection/saved_table.hpp"
#include "collection/utf8.hpp"
#include "stable_order.hpp"
#include "text_scan.hpp"

namespace quorvel::collection {

namespace {

bool key_less(const Member& a, const Member& b) { return key_before(a.key, b.key); }

}  // namespace

// Sorts the members by key and keeps the last written of each key, returning how many remain at
// the front; entries past that count are leftovers. Keys b=1, a=2, b=3 sort to a=2, b=1, b=3 and
// leave a=2, b=3. Both sorts must be stable, or an earlier duplicate could win.
std::size_t sort_members_keep_last(Member* members, std::size_t count) {
  // Writers mostly put the keys in order already: members in strictly ascending order are sorted and
  // share no key, and one pass over them says so.
  std::size_t ordered = 1;
  while (ordered < count && key_less(members[ordered - 1], members[ordered])) ++ordered;
  if (ordered >= count) return count;
  // Objects are small and often nearly sorted: a stable insertion sort, which keeps members of one key
  // in the order written.
  if (count <= 24) {
    for (std::size_t i = ordered; i < count; ++i) {
      // The comparison is strict here and in the loop below, so a member never moves ahead of an
      // equal key.
      if (!key_less(members[i], members[i - 1])) continue;
      const Member moving = members[i];
      std::size_t j = i;
      do {
        members[j] = members[j - 1];
        --j;
      } while (j > 0 && key_less(moving, members[j - 1]));
      members[j] = moving;
    }
  } else {
    detail::sort_keeping_order(std::span<Member>(members, count), key_less);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && same_key(members[i + 1].key, members[i].key)) continue;
    members[kept++] = members[i];
  }
  return kept;
}

// Keys without escapes are views into the text, so it must outlive the result. A null section_key
// switches sections off at the root, and the pointer is then never called.
std::optional<Value> JsonReader::read(std::string_view text, std::size_t max_depth, Arena& arena,
                                      bool (*section_key)(std::string_view)) {
  text_ = text;
  max_depth_ = max_depth;
  at_ = 0;
  arena_ = &arena;
  section_key_ = section_key;
  // A failed read returns without unwinding these stacks, so leftovers are dropped here.
  items_.clear();
  members_.clear();
  Value value;
  if (!read_value(value, 0, section_key != nullptr)) return std::nullopt;
  skip_space();
  // Anything but whitespace after the root value fails the read.
  if (at_ != text_.size()) return std::nullopt;
  return value;
}

void JsonReader::skip_space() {
  // Every whitespace byte is at most a space: one test passes over a compact text's tokens.
  if (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) > ' ') return;
  while (at_ < text_.size()) {
    const char c = text_[at_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++at_;
  }
}

bool JsonReader::take(char c) {
  skip_space();
  if (at_ < text_.size() && text_[at_] == c) {
    ++at_;
    return true;
  }
  return false;
}

bool JsonReader::literal(std::string_view word) {
  // A word cut off by the end of the text compares unequal, so this needs no length check.
  if (text_.compare(at_, word.size(), word) != 0) return false;
  at_ += word.size();
  return true;
}

bool JsonReader::read_value(Value& out, std::size_t depth, bool sections) {
  skip_space();
  if (at_ >= text_.size()) return false;
  switch (text_[at_]) {
    case '{': return read_object(out, depth + 1, sections);
    case '[': return read_array(out, depth + 1);
    case '"': {
      std::string_view s;
      if (!read_string(s)) return false;
      out = Value::string(s);
      return true;
    }
    case 't': out = Value::boolean(true); return literal("true");
    case 'f': out = Value::boolean(false); return literal("false");
    case 'n': out = Value(); return literal("null");
    default: {
      const std::size_t start = at_;
      auto number = read_number_run(text_, at_);
      if (!number || at_ == start) return false;
      out = *number;
      return true;
    }
  }
}

bool JsonReader::read_array(Value& out, std::size_t depth) {
  // The limit also bounds the recursion: with a max_depth of 1, [1] is read and [[1]] is refused.
  if (depth > max_depth_) return false;
  ++at_;
  // An index rather than a pointer, as nested arrays push onto the same vector and may reallocate
  // it. For [1,[2,3]] the inner array starts at 1, copies out 2 and 3, and shrinks the stack back
  // to 1 before its own Value is pushed.
  const std::size_t start = items_.size();
  if (!take(']')) {
    do {
      Value item;
      if (!read_value(item, depth)) return false;
      items_.push_back(item);
    } while (take(','));
    if (!take(']')) return false;
  }
  const std::size_t count = items_.size() - start;
  out = Value::list(arena_->copy(std::span<const Value>(items_.data() + start, count)), count);
  items_.resize(start);
  return true;
}

bool JsonReader::read_object(Value& out, std::size_t depth, bool sections) {
  if (depth > max_depth_) return false;
  // The members of an object at the deepest level are left as they are.
  sections = sections && depth < max_depth_;
  ++at_;
  const std::size_t start = members_.size();
  if (!take('}')) {
    do {
      skip_space();
      Member member;
      // A key is required after each comma, so a trailing comma fails here.
      if (!read_string(member.key) || !take(':')) return false;
      const bool section = sections && section_key_(member.key);
      if (!read_value(member.value, depth, section)) return false;
      // An empty list under a section key becomes an empty object; a list with elements stays a
      // list.
      if (section && member.value.is_list() && member.value.empty()) member.value = Value::object(nullptr, 0);
      members_.push_back(member);
    } while (take(','));
    if (!take('}')) return false;
  }
  const std::size_t count = sort_members_keep_last(members_.data() + start, members_.size() - start);
  out = Value::object(arena_->copy(std::span<const Member>(members_.data() + start, count)), count);
  members_.resize(start);
  return true;
}

bool JsonReader::read_hex4(std::uint32_t& out) {
  if (text_.size() - at_ < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_digit_value(text_[at_++]);
    if (v < 0) return false;
    out = out << 4 | static_cast<std::uint32_t>(v);
  }
  return true;
}

// A string literal at the cursor (the opening quote not yet taken).
bool JsonReader::read_string(std::string_view& out) {
  if (at_ >= text_.size() || text_[at_] != '"') return false;
  ++at_;
  const std::size_t first = at_;
  bool raw_non_ascii = false;
  bool escaped = false;
  for (;;) {
    const std::size_t i = string_run_end(text_, at_, raw_non_ascii);
    if (escaped) decoded_.append(text_.data() + at_, i - at_);
    at_ = i;
    if (at_ >= text_.size()) return false;
    const char c = text_[at_++];
    if (c == '"') break;
    if (c != '\\') return false;  // a raw control byte
    if (at_ >= text_.size()) return false;
    if (!escaped) {
      // The first escape: from here on the string is decoded into its own buffer.
      escaped = true;
      // The cursor is already past the backslash, hence the 1 taken off: in "ab\n" first is 1 and
      // at_ is 4, which copies the two bytes of ab. Later runs are appended at the top of the
      // loop.
      decoded_.assign(text_.data() + first, at_ - 1 - first);
    }
    switch (text_[at_++]) {
      case '"': decoded_.push_back('"'); break;
      case '\\': decoded_.push_back('\\'); break;
      case '/': decoded_.push_back('/'); break;
      case 'b': decoded_.push_back('\b'); break;
      case 'f': decoded_.push_back('\f'); break;
      case 'n': decoded_.push_back('\n'); break;
      case 'r': decoded_.push_back('\r'); break;
      case 't': decoded_.push_back('\t'); break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!read_hex4(cp)) return false;
        if (is_low_surrogate(cp)) return false;  // a low surrogate on its own
        if (is_high_surrogate(cp)) {
          std::uint32_t low = 0;
          if (!literal("\\u") || !read_hex4(low) || !is_low_surrogate(low)) return false;
          cp = code_point_of_surrogates(cp, low);
        }
        append_utf8(decoded_, cp);
        break;
      }
      default: return false;
    }
  }
  out = escaped ? arena_->copy(std::string_view(decoded_)) : text_.substr(first, at_ - 1 - first);
  // Escapes add only whole code points, since lone surrogates were refused, so only raw bytes
  // outside ASCII call for the check.
  return !raw_non_ascii || is_valid_utf8(out);
}

}  // namespace quorvel::collection
