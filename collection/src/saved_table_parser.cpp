/*
 * Parses the Lua-style text of a saved assignment to QuorvelDB into Value trees. The parser
 * descends recursively: a value that opens a brace becomes a table, whose entries are parsed as
 * values one level deeper, and the same string reader serves keys and values. Everything advances
 * one shared cursor, which also counts values against a limit. Entries of open tables wait on two
 * shared stacks until their closing brace, then move to the arena. Strings without escapes stay
 * views into the input, so the text and the arena must both outlive the result.
 */
#include "collection/saved_table.hpp"

#include <string>
#include <utility>
#include <vector>

#include "collection/utf8.hpp"
#include "json_reader.hpp"
#include "text_scan.hpp"

namespace quorvel::collection {

namespace {

// Space, TAB, LF, FF and CR; vertical tab is not whitespace here.
constexpr bool is_space(unsigned char c) {
  return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D;
}

std::unexpected<std::string> fail_at(std::string_view what, std::size_t position) {
  return std::unexpected(std::string(what) + " at byte " + std::to_string(position));
}

std::unexpected<std::string> fail(const char* message) { return std::unexpected(std::string(message)); }

// One parse of a save: the cursor, the arena the values go to, and the entries of the tables still
// open (innermost last), which become arrays in the arena when their table closes.
class LuaParser {
 public:
  LuaParser(LuaCursor& cursor, Arena& arena) : cursor_(cursor), text_(cursor.text), arena_(arena) {}

  // The count lives in the cursor, so it covers nested values and later calls on the same cursor.
  // Both limits are inclusive: a depth of exactly kMaxValueDepth still parses.
  std::expected<Value, std::string> value(std::size_t depth) {
    ++cursor_.values;
    if (depth > kMaxValueDepth || cursor_.values > kMaxValues) return fail("Parsing limit exceeded");
    skip_space();
    if (at_end()) return fail_at("Unsupported value", cursor_.position);

    const std::size_t start = cursor_.position;
    const unsigned char first = byte_at(start);
    switch (first) {
      case '"': {
        auto text = string();
        if (!text) return std::unexpected(std::move(text.error()));
        return Value::string(*text);
      }
      case 'f':
        // Only the prefix is compared, so "falsey" yields false and leaves the cursor on "y",
        // which the enclosing table or the trailing-data check then rejects.
        if (!matches("false")) break;
        cursor_.position += 5;
        return Value::boolean(false);
      case 'n':
        if (!matches("nil")) break;
        cursor_.position += 3;
        return Value();
      case 't':
        if (!matches("true")) break;
        cursor_.position += 4;
        return Value::boolean(true);
      case '{':
        return table(depth);
      default:
        // A leading plus sign or decimal point does not start a number and ends as an unsupported
        // value.
        if (first == '-' || is_digit(first)) {
          auto number = read_number_run(text_, cursor_.position);
          if (!number) return fail("Invalid finite number");
          return *number;
        }
        break;
    }
    return fail_at("Unsupported value", start);
  }

  // A string literal: a view into the text when it holds no escape, else decoded into the arena.
  std::expected<std::string_view, std::string> string() {
    skip_space();
    if (at_end() || byte_at(cursor_.position) != '"') return fail_at("Unexpected token", cursor_.position);
    ++cursor_.position;

    // Index of the first byte after the opening quote. For "ab" starting at byte 0, first is 1 and
    // the cursor ends at 4, so the view's length is 4 - 1 - 1 = 2.
    const std::size_t first = cursor_.position;
    bool non_ascii = false;
    bool escaped = false;
    for (;;) {
      // The plain run up to the next quote, backslash or control byte, in one piece.
      const std::size_t run_start = cursor_.position;
      std::size_t i = string_run_end(text_, run_start, non_ascii);
      // Until the first escape nothing is copied, because the whole string can still be returned
      // as a view.
      if (escaped) decoded_.append(text_.data() + run_start, i - run_start);
      cursor_.position = i;
      if (i >= text_.size()) return fail("Unterminated string");
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') {
        ++cursor_.position;
        break;
      }
      if (c < 0x20) return fail("Unescaped control byte");
      // A backslash escape.
      if (!escaped) {
        escaped = true;
        // The first escape switches to decoding: the text read so far is copied in, and assign
        // also discards whatever an earlier string left in the buffer.
        decoded_.assign(text_.data() + first, i - first);
      }
      ++i;
      if (i >= text_.size()) return fail("Unterminated escape");
      const auto e = static_cast<unsigned char>(text_[i]);
      switch (e) {
        case '"': decoded_.push_back('"'); ++i; break;
        case '\\': decoded_.push_back('\\'); ++i; break;
        case 'n': decoded_.push_back('\n'); ++i; break;
        case 'r': decoded_.push_back('\r'); ++i; break;
        case 't': decoded_.push_back('\t'); ++i; break;
        default: {
          if (!is_digit(e)) return fail("Unsupported string escape");
          unsigned value = 0;
          std::size_t digits = 0;
          // Takes at most three digits, so \0651 gives byte 65 followed by a plain "1", and \9
          // gives a tab. Three digits can reach 999, hence the range check below.
          while (digits < 3 && i < text_.size() && is_digit(static_cast<unsigned char>(text_[i]))) {
            value = value * 10 + static_cast<unsigned>(text_[i] - '0');
            ++digits;
            ++i;
          }
          if (value > 255) return fail("Invalid decimal escape");
          // An escaped byte can be part of a multi-byte character, as in \195\169, so UTF-8 is
          // checked once over the finished string rather than per escape.
          if (value >= 0x80) non_ascii = true;
          decoded_.push_back(static_cast<char>(value));
        }
      }
      cursor_.position = i;
    }
    const std::string_view out =
        escaped ? std::string_view(decoded_) : text_.substr(first, cursor_.position - 1 - first);
    if (non_ascii && !is_valid_utf8(out)) return fail("Invalid UTF-8 string");
    // The buffer is reused by the next string, so decoded text has to be copied out before
    // returning.
    return escaped ? arena_.copy(out) : out;
  }

 private:
  unsigned char byte_at(std::size_t at) const { return static_cast<unsigned char>(text_[at]); }
  bool at_end() const { return cursor_.position >= text_.size(); }

  void skip_space() {
    while (!at_end() && is_space(byte_at(cursor_.position))) ++cursor_.position;
  }

  // The cursor must not be past the end of the text, or the unsigned subtraction would wrap.
  bool matches(std::string_view word) const {
    return text_.size() - cursor_.position >= word.size() && text_.compare(cursor_.position, word.size(), word) == 0;
  }

  // Whether two keyed entries of the open table that starts at `first` share a key; sorts them.
  bool sort_finds_duplicate(std::size_t first) {
    Member* members = members_.data() + first;
    const std::size_t count = members_.size() - first;
    return sort_members_keep_last(members, count) != count;
  }

  // Both stacks are shared by all open tables, and the saved sizes mark where this one begins. If
  // the outer table holds 2 items when this one opens and 3 are added, items 2 to 4 belong here,
  // and the stack shrinks back to 2 before the outer table adds the result. Sizes are kept instead
  // of pointers because nested growth can reallocate the vectors.
  std::expected<Value, std::string> table(std::size_t depth) {
    const std::size_t items_start = items_.size();
    const std::size_t members_start = members_.size();
    auto result = table_entries(depth);
    if (!result) {
      // Keys are compared only when a table closes, but a key repeated before the failure would
      // have ended the parse first.
      if (sort_finds_duplicate(members_start)) result = fail("Duplicate table key");
      items_.resize(items_start);
      members_.resize(members_start);
      return std::unexpected(std::move(result.error()));
    }
    const std::size_t items = items_.size() - items_start;
    const std::size_t members = members_.size() - members_start;
    Value out;
    // Checked before the mixed-table rule, so a table breaking both reports the duplicate.
    if (sort_finds_duplicate(members_start)) {
      result = fail("Duplicate table key");
    } else if (members == 0) {
      // An empty table also lands here and becomes an empty list, not an object.
      out = Value::list(arena_.copy(std::span<const Value>(items_.data() + items_start, items)), items);
    } else if (items == 0) {
      out = Value::object(arena_.copy(std::span<const Member>(members_.data() + members_start, members)), members);
    } else {
      result = fail("Mixed tables are forbidden");
    }
    items_.resize(items_start);
    members_.resize(members_start);
    if (!result) return std::unexpected(std::move(result.error()));
    return out;
  }

  // The entries of a table up to and including its closing brace.
  std::expected<void, std::string> table_entries(std::size_t depth) {
    ++cursor_.position;  // the opening brace
    for (;;) {
      skip_space();
      // Testing for the brace at the start of each round accepts both an empty table and a
      // trailing comma, as in {1,}.
      if (!at_end() && byte_at(cursor_.position) == '}') {
        ++cursor_.position;
        return {};
      }
      // Only quoted keys in brackets are accepted: [1] = fails in the string reader, and a bare
      // name is tried as a value.
      if (!at_end() && byte_at(cursor_.position) == '[') {
        ++cursor_.position;
        auto key = string();
        if (!key) return std::unexpected(std::move(key.error()));
        skip_space();
        if (at_end() || byte_at(cursor_.position) != ']') return fail_at("Unexpected token", cursor_.position);
        ++cursor_.position;
        skip_space();
        if (at_end() || byte_at(cursor_.position) != '=') return fail_at("Unexpected token", cursor_.position);
        ++cursor_.position;
        auto entry = value(depth + 1);
        if (!entry) return std::unexpected(std::move(entry.error()));
        members_.push_back(Member{*key, *entry});
      } else {
        auto entry = value(depth + 1);
        if (!entry) return std::unexpected(std::move(entry.error()));
        items_.push_back(*entry);
      }
      skip_space();
      if (!at_end() && byte_at(cursor_.position) == ',') {
        ++cursor_.position;
        continue;
      }
      // The brace is left unread; the next round consumes it and returns.
      if (!at_end() && byte_at(cursor_.position) == '}') continue;
      return fail("Expected comma or closing brace");
    }
  }

  LuaCursor& cursor_;
  std::string_view text_;
  Arena& arena_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  std::string decoded_;
};

}  // namespace

// Stops right after the value and leaves whatever follows to the caller, who can continue from the
// cursor.
std::expected<Value, std::string> parse_lua_value(LuaCursor& cursor, std::size_t depth, Arena& arena) {
  return LuaParser(cursor, arena).value(depth);
}

std::expected<std::string_view, std::string> parse_lua_string(LuaCursor& cursor, Arena& arena) {
  return LuaParser(cursor, arena).string();
}

std::expected<Value, std::string> parse_saved_table(std::string_view text, Arena& arena) {
  if (text.size() > kMaxSaveBytes) return fail("Upload exceeds 4 MiB");
  LuaCursor cursor{text, 0, 0};
  while (cursor.position < text.size() && is_space(static_cast<unsigned char>(text[cursor.position]))) {
    ++cursor.position;
  }
  // The skip loop stops at the end of the text at the latest, so the subtraction cannot wrap. A
  // longer name such as QuorvelDBX passes here but fails at the equals sign check.
  if (text.size() - cursor.position < 9 || text.compare(cursor.position, 9, "QuorvelDB") != 0) {
    return fail("Expected QuorvelDB assignment");
  }
  cursor.position += 9;
  while (cursor.position < text.size() && is_space(static_cast<unsigned char>(text[cursor.position]))) {
    ++cursor.position;
  }
  if (cursor.position >= text.size() || text[cursor.position] != '=') return fail_at("Unexpected token", cursor.position);
  ++cursor.position;
  LuaParser parser(cursor, arena);
  auto value = parser.value(0);
  if (!value) return value;
  // The parser advanced this same cursor by reference, so scanning resumes just after the value.
  // Only whitespace may follow; even a semicolon is refused.
  while (cursor.position < text.size() && is_space(static_cast<unsigned char>(text[cursor.position]))) {
    ++cursor.position;
  }
  if (cursor.position < text.size()) return fail("Trailing data is forbidden");
  if (!value->is_object()) return fail("QuorvelDB must be an object");
  return value;
}

}  // namespace quorvel::collection
