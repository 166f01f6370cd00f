#include "platform/text.h"

#include <cstring>
#include <utility>
#include <vector>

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

std::string_view trim(std::string_view sv) {
  const auto* s = reinterpret_cast<const unsigned char*>(sv.data());
  size_t n = sv.size(), maximal;
  auto decode = [&](size_t i, size_t len) {
    char32_t cp = len == 1 ? s[i] : (s[i] & (0xFF >> (len + 1)));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    return cp;
  };
  // Split into code point boundaries once; ill-formed bytes count as non-space.
  std::vector<std::pair<size_t, bool>> marks;  // (offset, is white space)
  for (size_t i = 0; i < n;) {
    size_t len = utf8_sequence(s, n, i, maximal);
    if (len == 0) {
      marks.push_back({i, false});
      i += maximal;
    } else {
      marks.push_back({i, is_whitespace(decode(i, len))});
      i += len;
    }
  }
  size_t a = 0;
  while (a < marks.size() && marks[a].second) ++a;
  size_t b = marks.size();
  while (b > a && marks[b - 1].second) --b;
  size_t from = a < marks.size() ? marks[a].first : n;
  size_t to = b < marks.size() ? marks[b].first : n;
  return sv.substr(from, to - from);
}

}  // namespace quillery::platform
