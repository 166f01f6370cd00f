/*
 * Lower-casing, decoding and character properties through ICU; both string functions first pass
 * input through lossy_utf8, so every ill-formed sequence arrives as U+FFFD.
 */
#include "platform/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "platform/text.h"

namespace quillery::platform {

std::string to_lower_full(std::string_view utf8) {
  std::string valid = lossy_utf8(utf8);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  // The root locale gives the language-neutral full mapping, with context-sensitive final sigma.
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::vector<char32_t> decode_utf8(std::string_view utf8) {
  std::string valid = lossy_utf8(utf8);
  std::vector<char32_t> out;
  // Each code point takes at least one byte, so the byte count bounds the result.
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size();) {
    Utf8Char c = utf8_char_at(valid, i);
    out.push_back(c.cp);
    // The input is well-formed after lossy_utf8, so c.len is never 0 and the loop always advances.
    i += c.len;
  }
  return out;
}

bool is_alphabetic(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t cp) {
  // Nd, Nl and No together count digits, letter numbers such as Roman numerals, and fractions.
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_whitespace(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

}  // namespace quillery::platform
