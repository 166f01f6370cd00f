#include "platform/text.h"

#include <cstring>

#include "platform/unicode.h"

namespace quillery::platform {
namespace {

// Length of the well-formed sequence starting at s[i], or 0 when it is ill-formed; `maximal`
// receives the length of the maximal invalid subpart so that each becomes one U+FFFD.
size_t utf8_sequence(const unsigned char* s, size_t n, size_t i, size_t& maximal) {
  unsigned char c = s[i];
  maximal = 1;
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) { len = 3; lo = 0xA0; }
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) { len = 3; hi = 0x9F; }
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) { len = 4; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) { len = 4; hi = 0x8F; }
  else return 0;
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= n) return 0;
    unsigned char b = s[i + k];
    unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    if (b < l || b > h) return 0;
    maximal = k + 1;
  }
  return len;
}

}  // namespace

Utf8Char utf8_char_at(std::string_view sv, size_t i) {
  const auto* s = reinterpret_cast<const unsigned char*>(sv.data());
  size_t maximal;
  size_t len = utf8_sequence(s, sv.size(), i, maximal);
  if (len == 0) return {};
  char32_t cp = len == 1 ? s[i] : (s[i] & (0xFF >> (len + 1)));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
  return {len, cp};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view sv) {
  const auto* s = reinterpret_cast<const unsigned char*>(sv.data());
  size_t n = sv.size(), i = 0, maximal;
  while (i < n) {
    size_t len = utf8_sequence(s, n, i, maximal);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view sv) {
  const auto* s = reinterpret_cast<const unsigned char*>(sv.data());
  size_t n = sv.size(), i = 0, maximal;
  std::string out;
  out.reserve(n);
  while (i < n) {
    size_t len = utf8_sequence(s, n, i, maximal);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += maximal;
    } else {
      out.append(sv.data() + i, len);
      i += len;
    }
  }
  return out;
}

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message pointer.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

// Looks at the ends only, without allocating: a note's body is trimmed on every save.
std::string_view trim(std::string_view sv) {
  // The white-space character of `len` bytes at sv[i], within the first n bytes.
  auto space_at = [&](size_t i, size_t n) -> size_t {
    Utf8Char c = utf8_char_at(sv.substr(0, n), i);
    return c.len != 0 && is_whitespace(c.cp) ? c.len : 0;
  };
  size_t from = 0, to = sv.size();
  while (from < to) {
    size_t len = space_at(from, to);
    if (len == 0) break;
    from += len;
  }
  // From the end: the last character starts at the last byte that is not a continuation byte
  // (no sequence, well-formed or not, runs across such a byte). Ill-formed bytes are not space.
  while (to > from) {
    size_t start = to - 1;
    while (start > from && to - start < 4 && is_utf8_continuation(sv[start])) --start;
    size_t len = space_at(start, to);
    if (len == 0 || start + len != to) break;
    to = start;
  }
  return sv.substr(from, to - from);
}

}  // namespace quillery::platform
