// UTF-8: the strict check, the one replacement rule for bytes that are not UTF-8, encoding and
// decoding at every length boundary, counting and cutting by characters, and surrogate pairs.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "collection/utf8.hpp"

namespace quorvel::collection {
namespace {

// The three UTF-8 bytes of U+FFFD, which stand in for each ill-formed part in the expected texts.
const std::string R = "\xEF\xBF\xBD";

// For valid input `lossy` equals `bytes`, and the strict check's expected answer is derived from
// that.
struct LossyCase {
  const char* name;
  std::string bytes;
  std::string lossy;
};

TEST(Utf8, ChecksStrictlyAndReplacesEachMaximalIllFormedSubpartOnce) {
  const std::string ascii16 = "0123456789abcdef";
  // A replacement covers the longest start that could still have become a character. In E2 82 x
  // the first two bytes fit and x does not, giving one replacement and then x. In ED A0 80 the
  // lead ED takes only 80 to 9F next, so each of the three bytes is replaced alone. Literals such
  // as "a\xFF" "b" are split because a hex escape would otherwise swallow the b.
  const std::vector<LossyCase> cases{
      {"empty", "", ""},
      {"ascii", "Hogger", "Hogger"},
      {"path", "plain /games/_forever_", "plain /games/_forever_"},
      {"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"valid_multibyte", "Caf\xC3\xA9 \xF0\x9F\x90\xBA", "Caf\xC3\xA9 \xF0\x9F\x90\xBA"},
      {"last_below_surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"last_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"replacement_itself", R, R},
      {"lone_ff", "a\xFF" "b", "a" + R + "b"},
      {"overlong_two_byte", "\xC0\xAF", R + R},  // lead bytes C0 and C1 are never valid
      {"truncated_three_byte", "a\xE2\x82", "a" + R},  // cut short at the end: one replacement
      {"truncated_then_ascii", "\xE2\x82x", R + "x"},
      {"truncated_four_byte", "\xF0\x9F\x98", R},
      {"surrogate", "\xED\xA0\x80", R + R + R},  // ED's second byte is out of range
      {"above_max", "\xF4\x90\x80\x80", R + R + R + R},
      {"overlong_three_byte", "\xE0\x80\x80", R + R + R},
      {"overlong_four_byte", "\xF0\x80\x80\x80", R + R + R + R},
      {"lead_above_f4", "\xF5\x80", R + R},
      {"stray_continuations", "\x80\x80", R + R},
      {"stray_continuation", "\x80" "a", R + "a"},
      {"extra_continuation", "\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + R},
      // Past the eight-byte ASCII runs the check takes at once.
      {"after_ascii_runs", ascii16 + "\xFF", ascii16 + R},
      {"cut_after_ascii_runs", ascii16 + "abc\xE2\x82", ascii16 + "abc" + R},
      {"valid_after_ascii_runs", ascii16 + "\xC3\xA9" + ascii16, ascii16 + "\xC3\xA9" + ascii16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.lossy == c.bytes);
  }
}

TEST(Utf8, EncodesAndDecodesEachLengthAtItsBoundaries) {
  struct Case {
    char32_t code_point;
    std::string bytes;
  };
  // Each pair of neighbours sits where the encoded length changes; D7FF and E000 enclose the
  // surrogates, which have no encoding. Zero needs the counted constructor, since a plain literal
  // would end at its first NUL and give an empty string.
  const std::vector<Case> cases{
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, R},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.code_point));
    // Starting with text shows that appending keeps what is already there.
    std::string appended = "x";
    append_utf8(appended, c.code_point);
    EXPECT_EQ(appended, "x" + c.bytes);
    char written[4] = {};
    // The buffer gets no terminator, so the returned length decides how many bytes are taken.
    EXPECT_EQ(std::string(written, encode_utf8(c.code_point, written)), c.bytes);
    // The text that follows must not count: only the first character is measured.
    EXPECT_EQ(utf8_sequence_length(c.bytes + "tail"), c.bytes.size());
    EXPECT_EQ(decode_utf8(c.bytes), c.code_point);
    EXPECT_TRUE(is_valid_utf8(c.bytes));
  }
  std::string replacement;
  append_utf8(replacement, kReplacementCharacter);
  EXPECT_EQ(replacement, kReplacementUtf8);
}

TEST(Utf8, SaysHowLongTheIllFormedStartIs) {
  struct Case {
    std::string bytes;
    std::size_t ill_formed;
  };
  // F4 90 gives 1 because F4 accepts only 80 to 8F next, while E2 82 gives 2 because only its
  // third byte is absent.
  const std::vector<Case> cases{
      {"", 0}, {"\xFF", 1}, {"\x80", 1}, {"\xC2", 1}, {"\xE2\x82", 2}, {"\xE2\x82x", 2},
      {"\xF0\x9F\x98", 3}, {"\xED\xA0\x80", 1}, {"\xF4\x90", 1}, {"\xE0\x80", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    // A start value that no case expects proves that the function sets the result, also to 0 for
    // empty input.
    std::size_t ill_formed = 99;
    EXPECT_EQ(utf8_sequence_length(c.bytes, ill_formed), 0u);
    EXPECT_EQ(ill_formed, c.ill_formed);
  }
}

TEST(Utf8, CountsAndCutsByCharactersNeverInsideOne) {
  // Seven characters in 11 bytes: three letters, a two-byte é, a space, a four-byte emoji and an
  // exclamation mark. Cutting at 6 therefore keeps 10 bytes.
  const std::string text = "Caf\xC3\xA9 \xF0\x9F\x90\xBA!";
  EXPECT_EQ(utf8_character_count(text), 7u);
  EXPECT_EQ(utf8_character_count(""), 0u);
  EXPECT_EQ(first_utf8_characters(text, 0), "");
  EXPECT_EQ(first_utf8_characters(text, 4), "Caf\xC3\xA9");
  EXPECT_EQ(first_utf8_characters(text, 6), "Caf\xC3\xA9 \xF0\x9F\x90\xBA");
  EXPECT_EQ(first_utf8_characters(text, 7), text);
  EXPECT_EQ(first_utf8_characters(text, 100), text);
}

TEST(Utf8, PairsSurrogatesIntoTheCodePointTheyStandFor) {
  // Each half carries ten bits above 0x10000: 0x3D * 0x400 + 0x200 = 0xF600, which gives 0x1F600.
  EXPECT_EQ(code_point_of_surrogates(0xD83D, 0xDE00), char32_t{0x1F600});
  EXPECT_EQ(code_point_of_surrogates(0xD800, 0xDC00), char32_t{0x10000});
  EXPECT_EQ(code_point_of_surrogates(0xDBFF, 0xDFFF), char32_t{0x10FFFF});
  struct Case {
    char32_t unit;
    bool high;
    bool low;
  };
  // Both ends of each surrogate range, with the nearest values outside them.
  const std::vector<Case> cases{{0xD7FF, false, false}, {0xD800, true, false}, {0xDBFF, true, false},
                                {0xDC00, false, true},  {0xDFFF, false, true}, {0xE000, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(is_high_surrogate(c.unit), c.high) << static_cast<unsigned>(c.unit);
    EXPECT_EQ(is_low_surrogate(c.unit), c.low) << static_cast<unsigned>(c.unit);
  }
}

}  // namespace
}  // namespace quorvel::collection
