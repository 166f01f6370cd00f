#pragma once
// Byte-level text helpers shared by every subsystem.
#include <string>
#include <string_view>

namespace quillery::platform {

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
