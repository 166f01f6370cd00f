#pragma once
// Unicode operations over UTF-8 text, backed by ICU.
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace quillery::platform {

// Full lower-casing, locale-independent: final sigma, one-to-many mappings ("İ" -> "i̇").
std::string to_lower_full(std::string_view utf8);

// Code points of UTF-8 text (ill-formed bytes become U+FFFD).
std::vector<char32_t> decode_utf8(std::string_view utf8);

bool is_alphabetic(char32_t cp);  // Unicode property Alphabetic
bool is_numeric(char32_t cp);     // general categories Nd, Nl, No
inline bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }
bool is_whitespace(char32_t cp);  // Unicode property White_Space

}  // namespace quillery::platform
