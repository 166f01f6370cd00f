// The excerpt under a search hit: valid UTF-8, one line of the content, within its length.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

#include "fuzz_check.h"
#include "platform/text.h"
#include "search/snippet.h"

namespace {

size_t code_points(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::string query = in.ConsumeRandomLengthString(64);
  std::string content = in.ConsumeRemainingBytesAsString();
  // Notes reach the index only as UTF-8.
  if (!quillery::platform::is_valid_utf8(content) || !quillery::platform::is_valid_utf8(query)) return 0;
  auto snippet = quillery::search::make_snippet(content, {query});
  if (!snippet) return 0;
  std::string_view text = snippet->text;
  FUZZ_CHECK(quillery::platform::is_valid_utf8(text));
  FUZZ_CHECK(text.find('\n') == std::string_view::npos);
  // "..." + at most 15 bytes of lead + the match + 500 characters + "...". A content
  // character lower-cases to at least one character, so the match has at most as many
  // characters as the lower-cased query has bytes, which is at most three per query byte.
  FUZZ_CHECK(code_points(text) <= 3 + 15 + 3 * query.size() + 500 + 3);
  if (text.starts_with("...")) text.remove_prefix(3);
  if (text.ends_with("...")) text.remove_suffix(3);
  FUZZ_CHECK(content.find(text) != std::string::npos);
  FUZZ_CHECK(snippet->match_line <= static_cast<size_t>(std::count(content.begin(), content.end(), '\n')));
  return 0;
}
