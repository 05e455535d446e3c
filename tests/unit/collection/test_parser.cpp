/*
 * Pins down what the saved table parser accepts, the JSON it yields and the exact message for
 * input it refuses. Most of it is a table of small texts, each run as its own test through
 * parse_saved_table and compared as compact JSON or as an error. Separate tests cover what that
 * text form cannot show or what needs generated input: the stored type of numbers, and the limits
 * on size, depth and number of values, each tried at its last allowed amount and one past it. The
 * last test drives the string and value parsers directly through a cursor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "collection/saved_table.hpp"
#include "support/json_forms.hpp"

namespace {

using quorvel::collection::Json;
using quorvel::collection::parse_saved_table;

struct Case {
  // Also becomes the last part of the test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  std::string text;
  // Either the expected message, or the expected value as compact JSON.
  std::string message;
  // Read only when `message` is empty, so a case that should parse leaves `message` empty and
  // fills this in.
  std::string value;
};

// GoogleTest finds this by argument lookup and prints the case by name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The prefix is 12 bytes long, which fixes the offsets in the expected messages: they count from
// zero over the whole text. In `{[\"a\"]='x'}` the brace is byte 12 and the value comes 7 bytes
// later, hence \"Unsupported value at byte 19\".
std::string save(std::string_view body) { return "QuorvelDB = " + std::string(body); }

std::vector<Case> cases() {
  // Some results depend on how far a token reaches. `0x10` is read as the number 0 followed by a
  // stray x, so the complaint is about a missing comma, while `1-2` is taken whole as one bad
  // number. A comment in place of a value starts with a minus and so fails as a number too. An
  // empty table becomes a list, which is why `{}` is refused as the assigned value but gives `[]`
  // when nested. A table mixing keys and plain items is reported only after the rest of it is
  // read, so a later duplicate key wins.
  return {
      // The assignment
      {"no_spaces", "QuorvelDB={[\"a\"]=1}", "", R"({"a":1})"},
      {"leading_line_break", "\nQuorvelDB = {[\"a\"]=true}", "", R"({"a":true})"},
      {"leading_bom", "\xEF\xBB\xBFQuorvelDB = {[\"a\"]=1}", "Expected QuorvelDB assignment", ""},
      {"other_name", "QuorvelDb = {}", "Expected QuorvelDB assignment", ""},
      {"short_text", "Quorvel", "Expected QuorvelDB assignment", ""},
      {"empty_text", "", "Expected QuorvelDB assignment", ""},
      {"no_equals", "QuorvelDB x", "Unexpected token at byte 10", ""},
      {"ends_after_name", "QuorvelDB  ", "Unexpected token at byte 11", ""},
      {"ends_after_equals", "QuorvelDB = ", "Unsupported value at byte 12", ""},
      {"empty_table", save("{}"), "QuorvelDB must be an object", ""},
      {"positional_table", save("{1, 2}"), "QuorvelDB must be an object", ""},
      {"nil_value", save("nil"), "QuorvelDB must be an object", ""},
      {"string_value", save("\"x\""), "QuorvelDB must be an object", ""},
      {"trailing_word", save("{[\"a\"]=1} x"), "Trailing data is forbidden", ""},
      {"number_then_word", save("5 x"), "Trailing data is forbidden", ""},
      {"trailing_whitespace", save("{[\"a\"]=1}\r\n\t\f "), "", R"({"a":1})"},
      {"vertical_tab_is_not_space", save("{[\"a\"]=1}\v"), "Trailing data is forbidden", ""},
      // Tables
      {"nested_empty_is_list", save("{[\"a\"]={}}"), "", R"({"a":[]})"},
      {"keys_sorted_by_byte", save("{[\"b\"]=1,[\"B\"]=2,[\"\\195\\169\"]=3,[\"a\"]=4}"), "",
       "{\"B\":2,\"a\":4,\"b\":1,\"\xC3\xA9\":3}"},
      {"list_trailing_comma", save("{[\"a\"]={1, 2,}}"), "", R"({"a":[1,2]})"},
      {"only_comma", save("{[\"a\"]={,}}"), "Unsupported value at byte 20", ""},
      {"missing_comma", save("{[\"a\"]={1 2}}"), "Expected comma or closing brace", ""},
      {"semicolon", save("{[\"a\"]=1;[\"b\"]=2}"), "Expected comma or closing brace", ""},
      {"ends_after_entry", save("{[\"a\"]=1"), "Expected comma or closing brace", ""},
      {"ends_after_comma", save("{[\"a\"]=1,"), "Unsupported value at byte 21", ""},
      {"ends_after_open", save("{"), "Unsupported value at byte 13", ""},
      {"duplicate_key", save("{[\"a\"]=1,[\"a\"]=2}"), "Duplicate table key", ""},
      {"duplicate_after_escape", save("{[\"\\65\"]=1,[\"A\"]=2}"), "Duplicate table key", ""},
      {"mixed", save("{[\"a\"]=1, 2}"), "Mixed tables are forbidden", ""},
      {"mixed_reports_earlier_error", save("{[\"a\"]=1, 2, [\"a\"]=3}"), "Duplicate table key", ""},
      {"numeric_key", save("{[1]=2}"), "Unexpected token at byte 14", ""},
      {"key_without_bracket", save("{[\"a\" =1}"), "Unexpected token at byte 18", ""},
      {"key_without_equals", save("{[\"a\"] 1}"), "Unexpected token at byte 19", ""},
      {"key_at_end", save("{["), "Unexpected token at byte 14", ""},
      {"bare_name_key", save("{a=1}"), "Unsupported value at byte 13", ""},
      {"single_quotes", save("{['a']=1}"), "Unexpected token at byte 14", ""},
      {"single_quoted_value", save("{[\"a\"]='x'}"), "Unsupported value at byte 19", ""},
      {"long_bracket_value", save("{[\"a\"]=[[x]]}"), "Unsupported value at byte 19", ""},
      {"comment_as_value", save("{[\"a\"]=-- c\n1}"), "Invalid finite number", ""},
      {"comment_after_value", save("{[\"a\"]=1 -- c\n}"), "Expected comma or closing brace", ""},
      // Keywords
      {"keywords", save("{[\"a\"]={true,false,nil}}"), "", R"({"a":[true,false,null]})"},
      {"falsey", save("{[\"a\"]=falsey}"), "Expected comma or closing brace", ""},
      {"short_keyword_at_end", save("{[\"a\"]=fals"), "Unsupported value at byte 19", ""},
      {"wrong_keyword", save("{[\"a\"]=nul}"), "Unsupported value at byte 19", ""},
      // Numbers
      {"u64_max", save("{[\"a\"]=18446744073709551615}"), "", R"({"a":18446744073709551615})"},
      {"two_to_64_is_float", save("{[\"a\"]=18446744073709551616}"), "", R"({"a":1.8446744073709552e+19})"},
      {"i64_min", save("{[\"a\"]=-9223372036854775808}"), "", R"({"a":-9223372036854775808})"},
      {"below_i64_min_is_float", save("{[\"a\"]=-9223372036854775809}"), "", R"({"a":-9.223372036854776e+18})"},
      {"minus_zero_is_float", save("{[\"a\"]=-0}"), "", R"({"a":-0.0})"},
      {"capital_exponent", save("{[\"a\"]=1E+2}"), "", R"({"a":100.0})"},
      {"fraction", save("{[\"a\"]=-1.25e-1}"), "", R"({"a":-0.125})"},
      {"underflow_is_zero", save("{[\"a\"]=1e-400}"), "", R"({"a":0.0})"},
      {"overflow", save("{[\"a\"]=1e400}"), "Invalid finite number", ""},
      {"leading_zero", save("{[\"a\"]=01}"), "Invalid finite number", ""},
      {"trailing_point", save("{[\"a\"]=1.}"), "Invalid finite number", ""},
      {"lone_minus", save("{[\"a\"]=-}"), "Invalid finite number", ""},
      {"two_minus", save("{[\"a\"]=--1}"), "Invalid finite number", ""},
      {"two_exponents", save("{[\"a\"]=1e5e5}"), "Invalid finite number", ""},
      {"minus_inside", save("{[\"a\"]=1-2}"), "Invalid finite number", ""},
      {"leading_point", save("{[\"a\"]=.5}"), "Unsupported value at byte 19", ""},
      {"leading_plus", save("{[\"a\"]=+1}"), "Unsupported value at byte 19", ""},
      {"hex", save("{[\"a\"]=0x10}"), "Expected comma or closing brace", ""},
      // Strings
      {"decimal_escapes", save("{[\"a\"]=\"\\65\\066\\0671\"}"), "", R"({"a":"ABC1"})"},
      {"decimal_escape_utf8", save("{[\"a\"]=\"\\195\\169\"}"), "", "{\"a\":\"\xC3\xA9\"}"},
      {"decimal_escape_256", save("{[\"a\"]=\"\\256\"}"), "Invalid decimal escape", ""},
      {"decimal_escape_255", save("{[\"a\"]=\"\\255\"}"), "Invalid UTF-8 string", ""},
      {"simple_escapes", save("{[\"a\"]=\"\\\"\\\\\\n\\r\\t\"}"), "", R"({"a":"\"\\\n\r\t"})"},
      {"escape_a", save("{[\"a\"]=\"\\a\"}"), "Unsupported string escape", ""},
      {"escape_u", save("{[\"a\"]=\"\\u0041\"}"), "Unsupported string escape", ""},
      {"escaped_line_break", save("{[\"a\"]=\"\\\n\"}"), "Unsupported string escape", ""},
      {"raw_tab", save("{[\"a\"]=\"a\tb\"}"), "Unescaped control byte", ""},
      {"raw_line_break", save("{[\"a\"]=\"a\nb\"}"), "Unescaped control byte", ""},
      {"unterminated", save("{[\"a\"]=\"abc"), "Unterminated string", ""},
      {"unterminated_escape", save("{[\"a\"]=\"abc\\"), "Unterminated escape", ""},
      {"raw_utf8", save("{[\"a\"]=\"\xE2\x82\xAC\"}"), "", "{\"a\":\"\xE2\x82\xAC\"}"},
      {"raw_invalid_utf8", save("{[\"a\"]=\"\xC3(\"}"), "Invalid UTF-8 string", ""},
      {"overlong_utf8", save("{[\"a\"]=\"\xC0\xAF\"}"), "Invalid UTF-8 string", ""},
      {"surrogate_utf8", save("{[\"a\"]=\"\xED\xA0\x80\"}"), "Invalid UTF-8 string", ""},
      {"invalid_utf8_key", save("{[\"\\200\"]=1}"), "Invalid UTF-8 string", ""},
      {"del_byte_is_plain", save("{[\"a\"]=\"\x7F\"}"), "", "{\"a\":\"\x7F\"}"},
  };
}

// Adds nothing to the base class; it exists to give TEST_P a fixture name that the instantiation
// below can refer to.
class ParserTable : public testing::TestWithParam<Case> {};

TEST_P(ParserTable, GivesValueOrMessage) {
  const Case& c = GetParam();
  auto result = parse_saved_table(c.text);
  if (!c.message.empty()) {
    // The streamed text is evaluated only when the assertion fails, so the value is read only if
    // there is one. The same holds for the error in the other branch.
    ASSERT_FALSE(result.has_value()) << "parsed as " << result->dump();
    EXPECT_EQ(result.error(), c.message);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error();
    // The comparison is on text, so key order and number format count as well: 100 and 100.0 would
    // differ.
    EXPECT_EQ(result->dump(), c.value);
  }
}

// The generator names each test after its case instead of its index, so a single case can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Parser, ParserTable, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// Compact JSON prints a signed and an unsigned 5 alike, so the stored type is checked here. A
// point or an exponent makes a float even when the value is whole.
TEST(Parser, NumberRepresentations) {
  auto result = parse_saved_table(save("{[\"u\"]=5,[\"s\"]=-5,[\"f\"]=5.0,[\"z\"]=-0,[\"e\"]=5e0}"));
  ASSERT_TRUE(result.has_value()) << result.error();
  const Json& j = *result;
  EXPECT_TRUE(j["u"].is_number_unsigned());
  EXPECT_TRUE(j["s"].is_number_integer());
  // is_number_integer is true for unsigned values too, so this second check is what shows that -5
  // is stored as signed.
  EXPECT_FALSE(j["s"].is_number_unsigned());
  EXPECT_TRUE(j["f"].is_number_float());
  EXPECT_TRUE(j["e"].is_number_float());
  ASSERT_TRUE(j["z"].is_number_float());
  // Negative zero compares equal to zero, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(j["z"].get<double>()));
  // The stored type decides, not the value: 5.0 is whole but does not count as an integer.
  EXPECT_FALSE(quorvel::collection::is_integer(j["f"]));
  EXPECT_TRUE(quorvel::collection::is_integer(j["s"]));
  EXPECT_FALSE(quorvel::collection::is_unsigned_integer(j["s"]));
}

// A save padded to `size` bytes with trailing spaces.
std::string padded_save(std::size_t size) {
  // `size` must be at least the length of this save, since resize would otherwise cut it short.
  // Trailing spaces are allowed, so the padding changes the size and not the value.
  std::string text = save("{[\"a\"]=1}");
  text.resize(size, ' ');
  return text;
}

// 4 MiB is 4 * 1024 * 1024 = 4194304 bytes. A text of exactly that size still parses; one byte
// more is refused.
TEST(Parser, SizeLimitIsTestedFirst) {
  auto at_limit = parse_saved_table(padded_save(4194304));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(at_limit->dump(), R"({"a":1})");

  std::string over(4194305, 'x');  // would be "Expected QuorvelDB assignment" if looked at
  auto result = parse_saved_table(over);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Upload exceeds 4 MiB");
}

// Puts `levels` tables inside one another under the key \"a\"; nested(2) assigns `{[\"a\"]={{}}}`.
// Even 200,000 levels take only about 400,000 bytes, so it is the depth limit that such a text
// meets and not the size limit.
std::string nested(std::size_t levels) {
  std::string body;
  for (std::size_t i = 0; i < levels; ++i) body += "{";
  for (std::size_t i = 0; i < levels; ++i) body += "}";
  return save("{[\"a\"]=" + body + "}");
}

TEST(Parser, DepthLimit) {
  // The assigned table is depth 0; its member starts depth 1, so 32 levels reach depth 32.
  EXPECT_TRUE(parse_saved_table(nested(32)).has_value());
  auto deeper = parse_saved_table(nested(33));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error(), "Parsing limit exceeded");
  // Far deeper input fails the same way instead of exhausting the stack.
  auto hostile = parse_saved_table(nested(200000));
  ASSERT_FALSE(hostile.has_value());
  EXPECT_EQ(hostile.error(), "Parsing limit exceeded");
}

// The list ends in a comma, which the parser accepts. At two bytes a number, 99,999 of them stay
// far below the size limit, so only the count of values can fail.
std::string with_numbers(std::size_t count) {
  std::string list;
  list.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) list += "1,";
  return save("{[\"a\"]={" + list + "}}");
}

TEST(Parser, ValueLimit) {
  // The assigned table and the list count too: 99,998 numbers make 100,000 values.
  auto at_limit = parse_saved_table(with_numbers(99998));
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ((*at_limit)["a"].size(), 99998u);
  // 99,999 numbers, the list and the assigned table make 100,001 values, one too many.
  auto over = parse_saved_table(with_numbers(99999));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "Parsing limit exceeded");
}

// 99,999 members and the assigned table make exactly 100,000 values. If keys counted as well, the
// total would be 199,999 and the parse would fail.
TEST(Parser, KeysAreNotCountedAsValues) {
  std::string body;
  // The number in the key keeps the keys distinct; a repeated one would end the parse with a
  // duplicate key error.
  for (int i = 0; i < 99999; ++i) body += "[\"k" + std::to_string(i) + "\"]=1,";
  auto result = parse_saved_table(save("{" + body + "}"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->size(), 99999u);
}

TEST(Parser, LowLevelEntryPoints) {
  using quorvel::collection::LuaCursor;
  // The cursor holds the text, the position and the count of values so far, in that order.
  LuaCursor cursor{"  \"a\\65\" rest", 0, 0};
  auto text = quorvel::collection::parse_lua_string(cursor);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "aA");
  // Two spaces are skipped, then the quoted string fills bytes 2 to 7. The cursor stops right
  // after the closing quote and leaves \" rest\" unread.
  EXPECT_EQ(cursor.position, 8u);

  LuaCursor values{" {1,{2}} ", 0, 0};
  auto value = quorvel::collection::parse_lua_value(values, 0);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->dump(), "[1,[2]]");
  // The outer list, 1, the inner list and 2 are one value each.
  EXPECT_EQ(values.values, 4u);
}

}  // namespace
