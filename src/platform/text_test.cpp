#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/unicode.h"

namespace quillery::platform {

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                      // truncated 3-byte sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Text, OsErrorTextAndTrim) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(trim("  a b \n\t"), "a b");
  EXPECT_EQ(trim("\xE2\x80\x83x\xC2\xA0"), "x");  // em space, no-break space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\xFF "), "\xFF");
}

TEST(Unicode, LowerCasingAndProperties) {
  EXPECT_EQ(to_lower_full("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_lower_full("İ"), "i\xCC\x87");
  EXPECT_EQ(to_lower_full("ÄBC"), "äbc");
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_TRUE(is_numeric(U'٣'));
  EXPECT_TRUE(is_numeric(U'½'));
  EXPECT_FALSE(is_alphanumeric(U'-'));
  auto cps = decode_utf8("a€");
  ASSERT_EQ(cps.size(), 2u);
  EXPECT_EQ(cps[1], U'€');
}

}  // namespace quillery::platform
