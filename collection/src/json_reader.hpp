#pragma once
// A strict reader of one JSON text (RFC 8259) into the value model, with a nesting bound.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection/value.hpp"

namespace quorvel::collection {

// Reads JSON texts one after another, reusing its scratch space between them.
class JsonReader {
 public:
  // The value of `text`: one JSON value with only whitespace around it, nesting at most `max_depth`
  // arrays and objects. Numbers keep the three representations (-0 is the float -0.0); a number that
  // is not finite as a 64-bit float, invalid UTF-8, a lone surrogate escape or anything outside the
  // grammar gives nullopt. A key repeated in one object keeps its last value. Strings without
  // escapes are views into `text`, which must outlive the value; everything else goes to `arena`.
  //
  // With `section_key`, the reader also turns an empty list held under a key for which it is true
  // into an empty object, in the outermost object and in every object held under such a key below
  // it, down to the objects nested `max_depth` - 1 levels deep; lists are not looked into. That is
  // the row decoder's normalisation of empty sections, done while each object is at hand rather than
  // in a second walk over the row.
  std::optional<Value> read(std::string_view text, std::size_t max_depth, Arena& arena,
                            bool (*section_key)(std::string_view) = nullptr);

 private:
  void skip_space();
  bool take(char c);
  bool literal(std::string_view word);
  // `sections`: the value is an object whose empty sections are to be normalised (see `read`).
  bool read_value(Value& out, std::size_t depth, bool sections = false);
  bool read_array(Value& out, std::size_t depth);
  bool read_object(Value& out, std::size_t depth, bool sections);
  bool read_hex4(std::uint32_t& out);
  bool read_string(std::string_view& out);

  std::string_view text_;
  std::size_t max_depth_ = 0;
  std::size_t at_ = 0;
  Arena* arena_ = nullptr;
  bool (*section_key_)(std::string_view) = nullptr;
  // Entries and members of the lists and objects still open, innermost last.
  std::vector<Value> items_;
  std::vector<Member> members_;
  std::string decoded_;
};

// Puts the members of an object in ascending key order, keeping the last of members that share a key;
// gives how many remain at the front.
std::size_t sort_members_keep_last(Member* members, std::size_t count);

}  // namespace quorvel::collection
