#pragma once
// Byte-level text helpers shared by every subsystem.
#include <string>
#include <string_view>

namespace quillery::platform {

// The one UTF-8 decoder and encoder of the program.
// The well-formed character at s[i]: its length in bytes (0 when the bytes there are
// ill-formed: overlong, surrogate, beyond U+10FFFF, cut short) and its code point.
struct Utf8Char {
  size_t len = 0;
  char32_t cp = 0;
};
Utf8Char utf8_char_at(std::string_view s, size_t i);
// Appends the bytes of `cp` (below 0x110000; a surrogate takes three bytes like any other).
void append_utf8(std::string& out, char32_t cp);
inline bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Every name, path and child-process output that reaches JSON goes through here:
// ill-formed sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view s);

// The system error text: the OS message followed by " (os error N)".
std::string os_error_text(int err);

// The text for a file that is not UTF-8.
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// White space trimmed at both ends (Unicode White_Space in UTF-8).
std::string_view trim(std::string_view s);

}  // namespace quillery::platform
