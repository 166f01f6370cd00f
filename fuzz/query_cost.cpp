// What parsing a search text costs: a unit of text repeated from 10 KB to 100 KB takes time in
// proportion to its length, and so does what the parser makes of it.
#include <algorithm>
#include <chrono>

#include "fuzz_check.h"
#include "search/query_parser.h"

using quillery::search::parse_query;

namespace {

struct Cost {
  double ns_per_byte;
  size_t output;
};

// The best of a few runs: a slow run is the machine's doing, never the parser's.
Cost parse_cost(const std::string& text) {
  double best = 1e300;
  size_t output = 0;
  for (int run = 0; run < 3; ++run) {
    auto t = std::chrono::steady_clock::now();
    auto r = parse_query(text);
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t).count();
    best = std::min(best, ns);
    output = 0;
    if (r) {
      output = r->expression.value_or("").size();
      for (const auto& t : r->texts) output += t.size();
      FUZZ_CHECK(r->words <= text.size());
    }
  }
  return {best / static_cast<double>(text.size()), output};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view unit = fuzz_text(data, std::min<std::size_t>(size, 64));
  if (unit.empty()) return 0;
  std::string text;
  Cost at[2];
  int k = 0;
  for (size_t length : {10'000, 100'000}) {
    while (text.size() < length) text += unit;
    at[k++] = parse_cost(text);
  }
  // Ten times the text costs ten times as much, give or take the machine: a parser that reads
  // the text again for each of its parts shows as ten times that. (Small texts, whose output
  // fits the allocator's first blocks, are the bench's to show.)
  FUZZ_CHECK(at[1].ns_per_byte <= 4 * at[0].ns_per_byte + 50);
  FUZZ_CHECK(at[1].output <= 11 * at[0].output + 1000);
  return 0;
}
