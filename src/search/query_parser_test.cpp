/*
 * Table tests for parse_query: each query string is parsed and compared with the expected FTS5
 * expression, with the snippet texts and word count, or with the exact refusal text. Expectations
 * are built from D, so every word without a field reads as D followed by the quoted word. A
 * further test repeats fifteen shapes of text up to 100 KB and bounds the output per input byte
 * against the 10-byte case.
 */
#include "search/query_parser.h"

#include <gtest/gtest.h>

#include "search/search_index.h"
#include "testing/texts.h"

namespace quillery::search {
namespace {

// Prefix for words typed without a field: "budget" is expected as {filename content} : "budget".
const std::string D = "{filename content} : ";  // the default fields

using quillery::testing::repeat;

// Shows how terms combine: plain words join by OR, AND binds tighter ("a b AND c" groups b with
// c), and a required word is ANDed with the OR of the optional ones, which holds it again
// ("+budget review").
TEST(QueryParserTest, TranslatesTheQueryLanguage) {
  struct Case {
    std::string query;
    // nullopt is expected whenever no term is left to require, as with only excluded words or only
    // spaces.
    std::optional<std::string> fts;  // nullopt: matches nothing
  } cases[] = {
      {"budget", D + "\"budget\""},
      {"budget review", "(" + D + "\"budget\" OR " + D + "\"review\")"},
      {"budget OR review", "(" + D + "\"budget\" OR " + D + "\"review\")"},
      {"budget AND review", "(" + D + "\"budget\" AND " + D + "\"review\")"},
      {"a b AND c", "(" + D + "\"a\" OR (" + D + "\"b\" AND " + D + "\"c\"))"},
      {"\"quarterly budget\"", D + "\"quarterly budget\""},
      {"\"open quote", D + "\"open quote\""},
      {"+budget", D + "\"budget\""},
      {"+budget review",
       "(" + D + "\"budget\" AND (" + D + "\"review\" OR " + D + "\"budget\"))"},
      {"budget -draft", "(" + D + "\"budget\" NOT " + D + "\"draft\")"},
      {"budget NOT draft", "(" + D + "\"budget\" NOT " + D + "\"draft\")"},
      {"budget AND NOT draft", "(" + D + "\"budget\" NOT " + D + "\"draft\")"},
      {"-draft", std::nullopt},
      {"NOT draft", std::nullopt},
      {"-a AND -b", std::nullopt},
      {"+a +b", "(" + D + "\"a\" AND " + D + "\"b\")"},
      {"(plan OR budget) 2024",
       "((" + D + "\"plan\" OR " + D + "\"budget\") OR " + D + "\"2024\")"},
      {"(plan", D + "\"plan\""},
      {"section:Projects", "section : \"Projects\""},
      {"filename:\"weekly review\"", "filename : \"weekly review\""},
      {"content:(a b)", "(content : \"a\" OR content : \"b\")"},
      {"filename:(a content:b)", "(filename : \"a\" OR content : \"b\")"},
      {"path:/b/x.md", "path : \"" + path_token("/b/x.md") + "\""},
      {"path:\"/b/my note.md\"", "path : \"" + path_token("/b/my note.md") + "\""},
      {"http://example.org", D + "\"http://example.org\""},
      {"e-mail", D + "\"e-mail\""},
      {"and or not", "(" + D + "\"and\" OR " + D + "\"or\" OR " + D + "\"not\")"},
      // Nothing typed can leave the quoted string or name a column.
      {"a\"\"b", "(" + D + "\"a\" OR " + D + "\"\" OR " + D + "\"b\")"},
      {"x\" OR y:*", "(" + D + "\"x\" OR " + D + "\" OR y:*\")"},
      {"NEAR(a b)", "(" + D + "\"NEAR\" OR (" + D + "\"a\" OR " + D + "\"b\"))"},
      {"{path}:x", D + "\"{path}:x\""},
      {std::string("a\0b", 3), "(" + D + "\"a\" OR " + D + "\"b\")"},
      {"   ", std::nullopt},
      // Nesting up to the limit is fine, NOT and groups counted together.
      {repeat("NOT ", 10) + "x", std::nullopt},
      {repeat("(NOT ", 5) + "x", std::nullopt},
      {"a " + repeat("(", 10) + "b", "(" + D + "\"a\" OR " + D + "\"b\")"},
  };
  // ASSERT stops at the first query that is refused, since an error has no expression to compare.
  for (const auto& c : cases) {
    auto r = parse_query(c.query);
    ASSERT_TRUE(r) << c.query << ": " << r.error();
    // Comparing the optionals makes a nullopt expectation fail on any expression, and the reverse.
    EXPECT_EQ(r->expression, c.fts) << c.query;
  }
}

// Checks which words feed the snippet and how many index words are counted; excluded words and
// other fields drop out of texts but still count, so "+budget -draft" gives texts {"budget"} and 2
// words.
TEST(QueryParserTest, NamesTheTextsASnippetShowsAndCountsTheWords) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string query;
    V texts;
    // Counted by the index's own split, so one typed word can count several: the phrase "quarterly
    // budget" plus draft gives 3.
    size_t words;
  } cases[] = {
      {"budget", {"budget"}, 1},
      {"Budget review", {"Budget", "review"}, 2},
      {"\"quarterly budget\" draft", {"quarterly budget", "draft"}, 3},
      {"+budget -draft", {"budget"}, 2},
      {"budget AND NOT (draft OR plan)", {"budget"}, 3},
      {"-(a +b) c", {"c"}, 3},
      {"NOT a b", {"b"}, 2},
      {"content:budget section:Work filename:plan path:/b/x.md", {"budget"}, 4},
      {"content:(a \"b c\")", {"a", "b c"}, 3},
      {"如何安装 e-mail", {"如何安装", "e-mail"}, 6},
      {"a\"\"b", {"a", "b"}, 2},
  };
  for (const auto& c : cases) {
    auto r = parse_query(c.query);
    ASSERT_TRUE(r) << c.query << ": " << r.error();
    // Texts are compared as views into c.query, in the order typed.
    EXPECT_EQ(r->texts, c.texts) << c.query;
    EXPECT_EQ(r->words, c.words) << c.query;
  }
}

// Each shape of text, repeated from 10 bytes to 100 KB, makes output in proportion to its
// length: the parser reads each byte a bounded number of times, whatever the text.
TEST(QueryParserTest, OutputGrowsInProportionToTheText) {
  // Shapes include unclosed quotes and groups, operators with nothing after them, multibyte text
  // and a lone dash.
  const std::string units[] = {"a ",     "{a}",   "\"a b",  "a AND ", "+a -b ", "NOT a ", "(a) ",
                               "x:y ",   "安装",  "🎉 ",    "\"\" ",  "content:(a ", "-",      " ",
                               "a OR b "};
  for (const auto& unit : units) {
    // Output per byte of the 10-byte run, floored at 1.0, is the baseline the larger runs are held
    // to.
    double per_byte_small = 0;
    for (size_t size : {size_t{10}, size_t{1000}, size_t{100'000}}) {
      std::string text;
      while (text.size() < size) text += unit;
      auto r = parse_query(text);
      if (!r) continue;  // a refusal is found at once: what comes before it is bounded
      // Output is the expression's bytes plus every snippet text's bytes; an absent expression
      // counts 0.
      size_t out = r->expression.value_or("").size();
      for (const auto& t : r->texts) out += t.size();
      double per_byte = static_cast<double>(out) / static_cast<double>(text.size());
      if (size == 10) per_byte_small = std::max(per_byte, 1.0);
      // Linear growth keeps the ratio near the baseline: with a baseline of 3.0, each size may
      // give at most 52 bytes per byte.
      EXPECT_LE(per_byte, 4 * per_byte_small + 40) << unit << " x " << size;
      // Words can never outnumber the text's bytes.
      EXPECT_LE(r->words, text.size()) << unit;
    }
  }
}

// Refusals must carry these exact texts, which search_notes passes on to the user unchanged.
TEST(QueryParserTest, RefusesBrokenQueriesWithAClearText) {
  struct Case {
    std::string query, error;
  } cases[] = {
      {"budget)", "Invalid search query: unmatched ')'"},
      {"budget AND", "Invalid search query: AND needs a search term on both sides"},
      {"AND budget", "Invalid search query: AND needs a search term on both sides"},
      {"budget AND OR x", "Invalid search query: AND needs a search term on both sides"},
      {"OR budget", "Invalid search query: OR needs a search term on both sides"},
      {"budget OR", "Invalid search query: OR needs a search term on both sides"},
      {"(budget OR)", "Invalid search query: OR needs a search term on both sides"},
      {"budget NOT", "Invalid search query: NOT needs a search term after it"},
      {"section: Projects", "Invalid search query: the field section: needs a value after the colon"},
      {std::string(11, '(') + "x", "Invalid search query: too deeply nested (parentheses and NOT)"},
      {repeat("NOT ", 11) + "x", "Invalid search query: too deeply nested (parentheses and NOT)"},
      {repeat("(NOT ", 6) + "x", "Invalid search query: too deeply nested (parentheses and NOT)"},
      // Each NOT used to recurse without a bound: this overflowed the stack.
      {repeat("NOT ", 50000) + "x", "Invalid search query: too deeply nested (parentheses and NOT)"},
      {repeat("-(", 50000) + "x", "Invalid search query: too deeply nested (parentheses and NOT)"},
  };
  for (const auto& c : cases) {
    auto r = parse_query(c.query);
    // ASSERT_FALSE guards r.error(), which is only read for a refusal.
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error(), c.error) << c.query;
  }
}

}  // namespace
}  // namespace quillery::search
