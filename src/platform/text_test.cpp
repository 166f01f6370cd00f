#include "platform/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/unicode.h"

// Counts the binary's allocations, so that a test can show a function makes none.
static std::atomic<long> g_allocations{0};
void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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

TEST(Text, TrimKeepsIllFormedBytesAndWholeCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {" \x80", "\x80"},                          // a lone continuation byte is not space
      {"x \xE2\x80", "x \xE2\x80"},                // a cut-off three-byte character neither
      {"\xE2\x80\x80x\xE3\x80\x80", "x"},           // en quad, ideographic space
      {"\xC2x\xC2\xA0", "\xC2x"},                   // the no-break space after a bad byte goes
      {"\xC2\xA0\xC2", "\xC2"},
      {"a\xC2\x85", "a"},                          // NEL is white space
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},              // zero-width space is not
      {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << in;
}

TEST(Text, TrimOfALargeTextAllocatesNothing) {
  std::string body = "\n\n" + std::string(5 * 1024 * 1024, 'x') + " \xC2\xA0\n";
  long before = g_allocations;
  std::string_view t = trim(body);
  long made = g_allocations - before;
  EXPECT_EQ(made, 0);
  EXPECT_EQ(t.size(), 5u * 1024 * 1024);
  EXPECT_EQ(t.data(), body.data() + 2);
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

namespace quillery::platform {
namespace {

TEST(Utf8CharAt, DecodesWellFormedAndRefusesTheRest) {
  const struct {
    const char* bytes;
    size_t len;
    char32_t cp;
  } cases[] = {
      {"a", 1, U'a'},
      {"\xc3\xa9", 2, U'\u00e9'},
      {"\xe2\x82\xac", 3, U'\u20ac'},
      {"\xf0\x9f\x98\x80", 4, U'\U0001F600'},
      {"\xc0\xaf", 0, 0},              // overlong
      {"\xed\xa0\x80", 0, 0},          // surrogate
      {"\xf4\x90\x80\x80", 0, 0},      // beyond U+10FFFF
      {"\xe2\x82", 0, 0},              // cut short
      {"\x80", 0, 0},                  // a lone continuation byte
  };
  for (const auto& c : cases) {
    Utf8Char got = utf8_char_at(c.bytes, 0);
    EXPECT_EQ(got.len, c.len) << c.bytes;
    EXPECT_EQ(got.cp, c.cp) << c.bytes;
    if (c.len) {
      std::string back;
      append_utf8(back, got.cp);
      EXPECT_EQ(back, c.bytes);
    }
  }
}

}  // namespace
}  // namespace quillery::platform
