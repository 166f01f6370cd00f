/*
 * Checks strict parsing and its messages. Valid texts must parse, each fault (duplicate keys,
 * trailing text, syntax, bad UTF-8, too deep) must give its own message without the library's
 * prefix, and the typed getters must produce their exact texts.
 */
#include "platform/json_strict.h"

#include <gtest/gtest.h>

namespace quillery::platform::json {
namespace {

TEST(JsonStrict, ParseAcceptsOneValueAndWhiteSpace) {
  for (const char* text : {"{}", "  {\"a\": 1}\n\t ", "[1, 2]", "null", "\"x\"", "{\"a\": {\"a\": 1}}",
                           "[{\"k\": 1}, {\"k\": 2}]", "\xEF\xBB\xBF{\"a\": 1}"}) {
    auto r = parse_strict(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << r.error();
  }
  auto ordered = parse_strict("{\"z\": 1, \"a\": 2}");
  ASSERT_TRUE(ordered);
  // Json is the order-keeping variant, so members stay in the order written and "z" comes first.
  EXPECT_EQ(ordered->begin().key(), "z");
}

TEST(JsonStrict, ParseRejectionsTable) {
  struct Case {
    const char* text;
    const char* part;
  };
  const Case cases[] = {
      {"{\"a\": 1, \"a\": 2}", "duplicate field `a`"},
      {"{\"o\": {\"k\": 1, \"k\": 1}}", "duplicate field `k`"},
      {"[{\"k\": 1, \"x\": {}, \"k\": 2}]", "duplicate field `k`"},
      {"{} x", "parse error"},
      {"{}{}", "parse error"},
      {"", "parse error"},
      {"{\"a\": 1,}", "parse error"},
      {"\"\xff\"", "parse error"},
  };
  for (const auto& c : cases) {
    auto r = parse_strict(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().find(c.part), std::string::npos) << c.text << " -> " << r.error();
    // strip_exception_prefix must have removed the library's bracketed prefix from every parse
    // error.
    EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
  }
}

// nested(2, false) gives "[[1]]" and nested(2, true) gives "{\"a\":{\"a\":1}}".
std::string nested(int levels, bool objects) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += objects ? "{\"a\":" : "[";
    close += objects ? "}" : "]";
  }
  return open + "1" + close;
}

TEST(JsonStrict, NestingIsBounded) {
  for (bool objects : {false, true}) {
    EXPECT_TRUE(parse_strict(nested(kMaxNesting, objects)).has_value()) << objects;
    for (int levels : {kMaxNesting + 1, 100000}) {
      auto r = parse_strict(nested(levels, objects));
      ASSERT_FALSE(r.has_value()) << levels;
      EXPECT_EQ(r.error(), "nested more than 128 levels deep");
    }
  }
  // Deep inside an otherwise ordinary value, and an array within objects.
  auto r = parse_strict("{\"cmd\": \"x\", \"args\": {\"k\": " + nested(kMaxNesting, false) + "}}");
  EXPECT_FALSE(r.has_value());
  // A text that is deep and broken is refused either way.
  EXPECT_FALSE(parse_strict(std::string(100000, '[')).has_value());
}

TEST(JsonStrict, TypedGettersTable) {
  auto v = [](const char* t) { return *parse_strict(t); };
  EXPECT_EQ(get_uint<std::uint8_t>(v("255"), "u8"), 255);
  EXPECT_EQ(get_uint<std::uint8_t>(v("256"), "u8").error(), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(get_uint<std::uint8_t>(v("-1"), "u8").error(), "invalid value: integer `-1`, expected u8");
  // A fraction fails on type, not value, because 1.5 is not parsed as an integer.
  EXPECT_EQ(get_uint<std::uint8_t>(v("1.5"), "u8").error(), "invalid type: floating point `1.5`, expected u8");
  EXPECT_EQ(get_u64(v("18446744073709551615")), UINT64_MAX);
  EXPECT_FALSE(get_u64(v("18446744073709551616")).has_value());
  EXPECT_FALSE(get_u64(v("12.5")).has_value());
  EXPECT_EQ(get_number(v("12")), 12.0);
  EXPECT_EQ(get_number(v("12.5")), 12.5);
  EXPECT_EQ(get_number(v("\"1\"")).error(), "invalid type: string \"1\", expected f64");
  EXPECT_EQ(get_i64(v("-5")), -5);
  EXPECT_FALSE(get_i64(v("9223372036854775808")).has_value());
  EXPECT_EQ(get_string(v("null")).error(), "invalid type: null, expected a string");
  EXPECT_EQ(get_bool(v("[]")).error(), "invalid type: sequence, expected a boolean");
  Json obj = v("{\"k\": 1}");
  EXPECT_NE(member(obj, "k"), nullptr);
  EXPECT_EQ(member(obj, "K"), nullptr);
  EXPECT_EQ(require_member(obj, "x").error(), "missing field `x`");
  EXPECT_EQ(require_object(v("3"), "struct Vault").error(), "invalid type: integer `3`, expected struct Vault");
}

}  // namespace
}  // namespace quillery::platform::json
