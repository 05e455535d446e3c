#pragma once
// nlohmann's own parser under the rules that net::read_json promises (no byte-order mark, no NUL,
// nesting below 128, "-0" a float, the last of repeated keys), as the reference that the program's
// reader is held to, and texts on the edges of those rules.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection/json.hpp"
#include "net/json_text.hpp"

namespace quorvel::test_support {

using collection::Json;

inline std::optional<Json> reference_read_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  bool too_deep = false;
  Json::parser_callback_t rules = [&too_deep](int depth, Json::parse_event_t event, Json& value) {
    using Event = Json::parse_event_t;
    if (event == Event::object_start || event == Event::array_start) {
      if (static_cast<std::size_t>(depth) + 1 >= net::kMaxJsonNesting) {
        too_deep = true;
        return false;
      }
    } else if (event == Event::value && value.is_number_integer() && !value.is_number_unsigned() &&
               value.get<std::int64_t>() == 0) {
      value = -0.0;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), rules, false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

// The kind of every value in document order, so that 1, -1 and 1.0 differ even where == and the
// compact text would not tell a signed from an unsigned integer.
inline std::string json_kinds(const Json& value) {
  std::string kinds(1, static_cast<char>('A' + static_cast<int>(value.type())));
  if (value.is_structured()) {
    kinds += '(';
    for (const auto& item : value.items()) {
      if (value.is_object()) kinds += item.key() + ':';
      kinds += json_kinds(item.value()) + ',';
    }
    kinds += ')';
  }
  return kinds;
}

// Texts on every edge of the rules: escapes, surrogates, UTF-8, control bytes, nesting, repeated
// keys, numbers and the grammar around them.
inline std::vector<std::string> json_edge_texts() {
  std::vector<std::string> texts = {
      // escapes
      R"("\x")", R"("\u12")", R"("\u12G4")", R"("\)", R"("\'")", R"("\U0041")", R"("\u0041")", R"("\/")",
      R"("\b\f\n\r\t")", R"("a\"b")", R"("\\")", R"("\\\"")", R"("\\\")", R"("\u00e9\u00E9")", R"("\u0000")",
      R"("\u")", R"("\u004")", "\"\\\n\"", R"("\ ")",
      // surrogates
      R"("\ud800")", R"("\udc00")", R"("\udfff")", R"("\ud800\u0041")", R"("\ud800\ud800")", R"("\ud800\udbff")",
      R"("\ud83d\ude00")", R"("\uD83D\uDE00")", R"("\ud800x")", R"("\ud800\")", R"("\uDBFF\uDFFF")",
      R"("\ud800\\udc00")", R"("\ud800\u")", R"("\ud800\udc0")", R"("\ud7ff\ue000")",
      // the code points on each side of every change in the length of their UTF-8 form
      R"("\u007f\u0080\u07ff\u0800\uffff\ud800\udc00\udbff\udfff")",
      // UTF-8
      "\"\xC0\xAF\"", "\"\xC1\xBF\"", "\"\xC2\x80\"", "\"\xDF\xBF\"", "\"\xE0\x80\x80\"", "\"\xE0\xA0\x80\"",
      "\"\xED\xA0\x80\"", "\"\xED\x9F\xBF\"", "\"\xEE\x80\x80\"", "\"\xEF\xBF\xBF\"", "\"\xF0\x80\x80\x80\"",
      "\"\xF0\x90\x80\x80\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xFF\"",
      "\"\x80\"", "\"\xE2\x82\"", "\"\xE2\x82\xAC\"", "\"\xE2\x82\xACx\xE2\"", "\"\xC3\"", "\xC3\xA9",
      "[\"\xC3\xA9\",\xC3\xA9]", "\"\xC3\xA9\xC3\"",
      // control bytes in a string
      "\"\x01\"", "\"\x1F\"", "\"\x7F\"", "\"a\tb\"", "\"a\nb\"", std::string("\"a\0b\"", 5),
      // repeated keys
      R"({"a":1,"a":2})", R"({"a":{"b":1},"a":[2]})", R"({"a":1,"b":2,"a":3})", R"({"a":{"x":1,"x":[]},"a":{"y":2}})",
      R"({"":0,"":1})", R"({"a":1,"a":})",
      // numbers
      "0", "-0", "-0.0", "0.0", "1", "-1", "01", "-01", "1.", ".5", "+1", "1e", "1e+", "1E5", "1e-5", "1.5e300",
      "1e309", "-1e309", "1e-400", "-1e-400", "4.9e-324", "2.4e-324", "2.2250738585072011e-308", "18446744073709551615",
      "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "9223372036854775807",
      "9223372036854775808", "1" + std::string(400, '0'), "-1" + std::string(400, '0'), "0." + std::string(400, '0') + "1",
      "0.1", "3.141592653589793238462643383279", "1e-7", "-", "--1", "0x10", "Infinity", "NaN", "1.0e+0",
      "123456789012345678901234567890", "[-0,0,-0.0,-1,1,1.0]", "{\"z\":-0}", "1e00000000000000000001", "0e0", "-0e-0",
      "1.7976931348623157e308", "1.7976931348623159e308",
      // grammar
      "true", "false", "null", "tru", "nul", "truex", "[true,false,null]", "[1,]", "[,1]", "{\"a\":1,}", "{,}",
      "{\"a\"}", "{\"a\":}", "{1:2}", "[1 2]", "", " ", "{} {}", "\xEF\xBB\xBF{}", std::string("{}\0", 3), " \t\r\n[] ",
      "\f{}", "[[],{},[{}]]", "{\"\":0}", "[", "{", "]", "\"", "{\"a\" : [ 1 , 2 ] }", "[\"a\",\"b\"]x", "'a'",
  };
  // Nesting on both sides of the limit, through lists, objects and both.
  for (std::size_t depth : {1UL, 2UL, 126UL, 127UL, 128UL, 129UL, 300UL}) {
    texts.push_back(std::string(depth, '[') + std::string(depth, ']'));
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "1" + std::string(depth, '}');
    texts.push_back(objects);
    std::string mixed;
    for (std::size_t i = 0; i < depth; ++i) mixed += i % 2 ? "[" : "{\"k\":";
    mixed += "0";
    for (std::size_t i = depth; i-- > 0;) mixed += i % 2 ? "]" : "}";
    texts.push_back(mixed);
  }
  // Each special byte at every place around the eight-byte steps of a string.
  const std::vector<std::string> specials = {"\\\"", "\\n", "\\\\", "\xC3\xA9", "\\u00e9", "\\ud83d\\ude00",
                                             "\x01", "\x80", "\xE2\x82", "\\q", "\xF0\x9F\x98\x80"};
  for (const std::string& special : specials) {
    for (std::size_t before = 0; before < 18; ++before) {
      texts.push_back("[\"" + std::string(before, 'a') + special + std::string(17 - before, 'b') + "\"]");
    }
  }
  // A long string whose escapes fall everywhere, and one that stops short of its quote.
  std::string big = "{\"cmd\":\"parse_saved_variables\",\"payload\":{\"content\":\"";
  for (int i = 0; i < 20000; ++i) big += "x = {\\n\\t[\\\"k" + std::to_string(i) + "\\\"] = \\\"\xC3\xA9\\u00e9\\\",";
  texts.push_back(big + "\"}}");
  texts.push_back(big);
  texts.push_back(big + "\\\"}}");
  return texts;
}

}  // namespace quorvel::test_support
