/*
 * Checks read_json, the reader for JSON that comes from outside: which texts it refuses, which
 * kind each number becomes, and how the value looks when to_compact writes it again. Fixed tables
 * state the rules, and a last test runs a shared list of edge texts through both read_json and a
 * reference reader and compares the two outcomes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/json_text.hpp"
#include "support/json_reference.hpp"

namespace {

using namespace quorvel::net;

TEST(ParseReplyJson, OneDocumentWithItsNumberKinds) {
  EXPECT_FALSE(read_json(""));
  EXPECT_FALSE(read_json("   "));
  EXPECT_FALSE(read_json("ab"));
  EXPECT_FALSE(read_json("{} {}"));
  EXPECT_FALSE(read_json("{\"a\":1} x"));
  EXPECT_FALSE(read_json("\"\xff\""));
  EXPECT_TRUE(read_json("null").value().is_null());
  EXPECT_EQ(read_json(" [1,2] \n").value(), Json::array({1, 2}));
  // A whole number without a sign is unsigned and a negative one is signed, while a fraction or an
  // exponent makes a float. "-0" becomes a float too, since an integer could not keep its sign,
  // and it is written back as -0.0.
  Json numbers = read_json(R"({"u":1,"s":-1,"f":1.0,"z":-0,"e":1e2})").value();
  EXPECT_TRUE(numbers["u"].is_number_unsigned());
  EXPECT_TRUE(numbers["s"].is_number_integer());
  EXPECT_FALSE(numbers["s"].is_number_unsigned());
  EXPECT_TRUE(numbers["f"].is_number_float());
  EXPECT_TRUE(numbers["z"].is_number_float());
  EXPECT_TRUE(numbers["e"].is_number_float());
  EXPECT_EQ(quorvel::collection::to_compact(numbers), R"({"e":100.0,"f":1.0,"s":-1,"u":1,"z":-0.0})");
}

TEST(ReadJson, OneSetOfRulesForEveryReader) {
  struct Case {
    const char* name;
    std::string text;
    std::string compact;  // empty: refused
  };
  const std::string nested127 = std::string(127, '[') + std::string(127, ']');
  const std::string nested128 = std::string(128, '[') + std::string(128, ']');
  // The limit counts objects and lists together: 127 levels pass, and an object around 127 lists
  // makes 128 and is refused. 18446744073709551616 is 2 to the 64th, one past the largest unsigned
  // value, so it is kept as a rounded float, while 1e400 is beyond a double and is refused. A NUL
  // byte after the document counts as trailing text, but an escaped one inside a string is fine.
  const std::vector<Case> cases = {
      {"byte_order_mark", "\xEF\xBB\xBF{}", ""},
      {"all_four_spaces", " \t\r\n{} \t\r\n", "{}"},
      {"form_feed", "\f{}", ""},
      {"vertical_tab", "{}\v", ""},
      {"no_break_space", "\xC2\xA0{}", ""},
      {"nested_127", nested127, nested127},
      {"nested_128", nested128, ""},
      {"nested_128_in_an_object", "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}", ""},
      {"duplicate_key_keeps_last", R"({"a":1,"a":2})", R"({"a":2})"},
      {"negative_zero_in_a_list", "[-0,0,-0.0]", "[-0.0,0,-0.0]"},
      {"beyond_64_bits", "[18446744073709551616,-9223372036854775809]",
       "[1.8446744073709552e+19,-9.223372036854776e+18]"},
      {"not_finite", "1e400", ""},
      {"lone_surrogate", R"("\ud800")", ""},
      {"paired_surrogates", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {"bad_utf8", "\"\xC0\xAF\"", ""},
      {"nul_after", std::string("{}\0", 3), ""},
      {"nul_then_more", std::string("{}\0 trailing", 11), ""},
      {"escaped_nul", R"("a\u0000b")", R"("a\u0000b")"},
  };
  for (const Case& c : cases) {
    auto value = read_json(c.text);
    if (c.compact.empty()) {
      EXPECT_FALSE(value) << c.name;
    } else {
      ASSERT_TRUE(value) << c.name;
      EXPECT_EQ(quorvel::collection::to_compact(*value), c.compact) << c.name;
    }
  }
}

TEST(ReadJson, GivesWhatNlohmannsParserGivesUnderTheSameRules) {
  for (const std::string& text : quorvel::test_support::json_edge_texts()) {
    // Failure messages show at most 80 bytes of a text.
    const std::string shown = text.substr(0, 80);
    auto expected = quorvel::test_support::reference_read_json(text);
    auto value = read_json(text);
    ASSERT_EQ(value.has_value(), expected.has_value()) << shown;
    if (!expected) continue;
    EXPECT_EQ(*value, *expected) << shown;
    EXPECT_EQ(quorvel::collection::to_compact(*value), quorvel::collection::to_compact(*expected)) << shown;
    // Kinds are compared on their own, so a number read as an integer by one reader and as a float
    // by the other cannot pass merely by being equal in value.
    EXPECT_EQ(quorvel::test_support::json_kinds(*value), quorvel::test_support::json_kinds(*expected)) << shown;
  }
}

}  // namespace
