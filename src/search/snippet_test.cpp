/*
 * Runs make_snippet over a table of cases, each searched with a single-text list, and checks first
 * whether a snippet came back and then its text and 0-based match line. In the worked example,
 * "budget" sits after two line feeds, so the line is 2; it is only 14 bytes ("The quarterly ")
 * past the line's start, under the 16-byte threshold, so the whole line is kept with no leading
 * "...". Under "16 bytes in", the 16 bytes before the match trigger the cut, which keeps the 11
 * characters "56789abcdef" behind a "...".
 */
#include "search/snippet.h"

#include <gtest/gtest.h>

#include "testing/texts.h"

namespace quillery::search {
namespace {

using quillery::testing::repeat;

TEST(SnippetTest, CutsTheTextAroundTheFirstMatch) {
  struct Case {
    std::string name, content, query;
    std::optional<std::string> text;  // nullopt: no literal match
    // Expected match_line; cases expecting no snippet leave it at 0 and it is never checked for
    // them.
    size_t line = 0;
  } cases[] = {
      {"worked example", "# Plan\n\nThe quarterly budget review is due", "budget",
       "The quarterly budget review is due", 2},
      {"no literal match", "The budget review", "review budget", std::nullopt},
      {"near the line start", "Budget for 2024 is tight", "for", "Budget for 2024 is tight", 0},
      {"15 bytes in", "0123456789abcdebudget", "budget", "0123456789abcdebudget", 0},
      {"16 bytes in: 11 characters kept", "0123456789abcdefbudget", "budget", "...56789abcdefbudget", 0},
      {"leading blanks of the kept part dropped", "The quarterly planning meeting moved the budget", "budget",
       "...moved the budget", 0},
      {"indented line", "intro\n  - buy milk", "milk", "...- buy milk", 1},
      {"indented first line", "   budget", "budget", "...budget", 0},
      {"front matter", "---\ntitle: Budget\n---\nbody", "budget", "title: Budget", 1},
      {"case-insensitive", "Das BUDGET", "budget", "Das BUDGET", 0},
      {"carriage return kept", "first line\r\nsecond budget line\r\nthird", "budget", "second budget line\r", 1},
      {"more than 500 characters follow", "budget " + repeat("x", 600), "budget",
       "budget " + repeat("x", 499) + "...", 0},
      {"line ends before the window does", "budget\n" + repeat("x", 600), "budget", "budget...", 0},
      {"no second ellipsis", "budget ends here...\n" + repeat("y", 600), "budget", "budget ends here...", 0},
      // Characters that grow when lower-cased (U+0130, two bytes, becomes three).
      {"growing characters before the match", repeat("İ", 20) + " budget", "budget",
       "..." + repeat("İ", 10) + " budget", 0},
      // Characters that shrink (KELVIN SIGN, three bytes, becomes "k").
      {"shrinking characters before the match", repeat("\u212A", 20) + " budget", "budget",
       "..." + repeat("\u212A", 10) + " budget", 0},
      {"match starting inside a character's lower-case form", "İSTANBUL trip", "\u0307stan", "İSTANBUL trip",
       0},
      {"final sigma", "Η ΟΔΟΣ ΜΑΣ", "οδος", "Η ΟΔΟΣ ΜΑΣ", 0},
      {"wide characters, few of them", "😀😀😀😀😀budget", "budget", "😀😀😀😀😀budget", 0},
      // 20 bytes but only 5 characters on the match's line: the window stays on that line.
      {"wide characters after a line break", "abcdefgh\n😀😀😀😀😀budget", "budget", "😀😀😀😀😀budget", 1},
  };
  for (const auto& c : cases) {
    auto s = make_snippet(c.content, {c.query});
    // ASSERT stops the whole test at the first presence mismatch, so the cases after it are not
    // run.
    ASSERT_EQ(s.has_value(), c.text.has_value()) << c.name;
    // A case expecting nullopt has nothing further to compare.
    if (!s) continue;
    EXPECT_EQ(s->text, *c.text) << c.name;
    EXPECT_EQ(s->match_line, c.line) << c.name;
  }
}

}  // namespace
}  // namespace quillery::search
