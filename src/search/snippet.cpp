#include "search/snippet.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/unicode.h"

namespace quillery::search {

namespace {

constexpr size_t kLeadBytes = 16;      // a match this far into its line gets a cut start
constexpr int kCharsBefore = 11;       // characters kept before such a match
constexpr int kCharsAfter = 500;       // characters kept after the match

// Full lower-casing with a record of which bytes became which, so that a match in the
// lower-cased text can be mapped back onto the content's own characters.
std::string to_lower(std::string_view s, icu::Edits* edits) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  UErrorCode ec = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                            edits, ec);
  return out;
}

// Start of the content character whose lower-case form holds lower-cased byte `d`.
size_t source_start(const icu::Edits& edits, size_t d) {
  UErrorCode ec = U_ZERO_ERROR;
  auto it = edits.getFineIterator();
  if (!it.findDestinationIndex(static_cast<int32_t>(d), ec)) return d;
  if (it.hasChange()) return static_cast<size_t>(it.sourceIndex());
  return static_cast<size_t>(it.sourceIndex()) + (d - static_cast<size_t>(it.destinationIndex()));
}

// End of the content character whose lower-case form holds lower-cased byte `d_end - 1`.
size_t source_end(const icu::Edits& edits, size_t d_end) {
  UErrorCode ec = U_ZERO_ERROR;
  auto it = edits.getFineIterator();
  if (!it.findDestinationIndex(static_cast<int32_t>(d_end - 1), ec)) return d_end;
  if (it.hasChange()) return static_cast<size_t>(it.sourceIndex() + it.oldLength());
  return static_cast<size_t>(it.sourceIndex()) + (d_end - static_cast<size_t>(it.destinationIndex()));
}

size_t prev_char(std::string_view s, size_t p) {
  do --p;
  while (p > 0 && platform::is_utf8_continuation(s[p]));
  return p;
}

size_t next_char(std::string_view s, size_t p) {
  do ++p;
  while (p < s.size() && platform::is_utf8_continuation(s[p]));
  return p;
}

size_t leading_space(std::string_view s) {
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0 || !platform::is_whitespace(static_cast<char32_t>(c))) return static_cast<size_t>(at);
  }
  return s.size();
}

}  // namespace

std::optional<Snippet> make_snippet(std::string_view content, const std::vector<std::string_view>& texts) {
  icu::Edits edits;
  std::string lower_content = to_lower(content, &edits);
  // The earliest occurrence of any text, the longest of those that start there. Each text
  // is sought only up to where the best so far ends.
  size_t d = std::string::npos, d_len = 0;
  for (std::string_view text : texts) {
    std::string lower = to_lower(text, nullptr);
    if (lower.empty()) continue;
    std::string_view within(lower_content);
    if (d != std::string::npos) within = within.substr(0, std::min(within.size(), d + lower.size()));
    size_t at = within.find(lower);
    if (at == std::string_view::npos) continue;
    if (at < d || (at == d && lower.size() > d_len)) {
      d = at;
      d_len = lower.size();
    }
  }
  if (d == std::string::npos) return std::nullopt;
  size_t s = source_start(edits, d);
  size_t e = source_end(edits, d + d_len);

  Snippet out;
  out.match_line = static_cast<size_t>(std::count(content.begin(), content.begin() + s, '\n'));
  size_t nl = s == 0 ? std::string_view::npos : content.rfind('\n', s - 1);
  size_t ls = nl == std::string_view::npos ? 0 : nl + 1;
  size_t fb = ls + leading_space(content.substr(ls, s - ls));

  size_t w = fb;
  if (s - fb >= kLeadBytes) {
    size_t p = s;
    int n = 0;
    while (n < kCharsBefore && p > 0) {
      p = prev_char(content, p);
      ++n;
    }
    // Few wide characters can reach back past the line start; the window stays on the
    // match's line then.
    if (n == kCharsBefore && p >= ls) w = p;
  }
  size_t v = e;
  for (int n = 0; n < kCharsAfter && v < content.size(); ++n) v = next_char(content, v);

  if (w > ls) out.text = "...";
  std::string_view part = platform::trim(content.substr(w, v - w));
  part = part.substr(0, part.find('\n'));
  out.text += part;
  if (v < content.size() && !part.ends_with("...")) out.text += "...";
  return out;
}

}  // namespace quillery::search
