/*
 * End-to-end tests of search_notes over a temporary brain of five notes. The fixture opens the
 * search state on the first search and reuses it, so later tests that call search_notes directly
 * first make one search. Cases cover the query language against real notes, hit fields and JSON,
 * which word a snippet shows, the length limits, the 20-hit cap and ranking, and random mixes of
 * syntax that must either search or fail with the parser's text.
 */
#include "search/search_command.h"

#include <random>

#include "testing/temp_brain.h"
#include "testing/texts.h"

namespace quillery::search {
namespace {

class SearchCommandTest : public testing::TempBrain {
 protected:
  // The notes give front matter, a diacritic, a dotted capital I, and notes one and two folders
  // deep so section is the first folder below the brain.
  void SetUp() override {
    TempBrain::SetUp();
    note("ideas.md", "# Plan\n\nThe quarterly budget review is due");
    note("Projects/Weekly review.md", "---\ntags: [budget]\n---\nNothing else here");
    note("Projects/café.md", "Un café noir, and a draft");
    note("Travel/Istanbul.md", "İSTANBUL trip in spring");
    note("Travel/2024/plan.md", "plan the route, then the budget");
  }

  // Opens the state lazily; a failed search is reported as a test failure and answers an empty
  // list so callers can go on.
  std::vector<SearchHit> search(const std::string& q) {
    if (!state) {
      auto s = open_search_state(index, notes);
      EXPECT_TRUE(s) << s.error();
      state = *s;
    }
    auto r = search_notes(q, *state);
    EXPECT_TRUE(r) << q << ": " << r.error();
    return r.value_or(std::vector<SearchHit>{});
  }

  // Sorted file names, so ranking order does not affect the comparisons.
  static std::vector<std::string> names(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.filename);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::shared_ptr<SearchState> state;
};

// Each case lists every note expected, so a word found in a note the case leaves out also fails.
TEST_F(SearchCommandTest, FindsNotesByTheQueryLanguage) {
  using V = std::vector<std::string>;
  struct Case {
    std::string query;
    V found;
  } cases[] = {
      {"budget", {"Weekly review", "ideas", "plan"}},
      {"review", {"Weekly review", "ideas"}},  // file name or text
      {"+budget -route", {"Weekly review", "ideas"}},
      {"budget AND route", {"plan"}},
      {"\"quarterly budget\"", {"ideas"}},
      {"\"budget quarterly\"", {}},
      {"section:Travel", {"Istanbul", "plan"}},
      {"section:Projects AND budget", {"Weekly review"}},
      {"filename:plan", {"plan"}},
      {"cafe", {"café"}},       // diacritics folded
      {"istanbul", {"Istanbul"}},
      {"path:" + notes + "/ideas.md", {"ideas"}},
      {"path:\"" + notes + "/Projects/Weekly review.md\"", {"Weekly review"}},
      {"path:ideas.md", {}},    // the whole path, not a part of it
      {"-budget", {}},
      {"!!!", {}},
      {"ab", {}},                // under 3 bytes: nothing searched
      {"é", {}},                 // two bytes
  };
  for (const auto& c : cases) EXPECT_EQ(names(search(c.query)), c.found) << c.query;
}

TEST_F(SearchCommandTest, HitsCarryTheStoredFieldsAndSnippets) {
  auto hits = search("quarterly budget");
  ASSERT_FALSE(hits.empty());
  const SearchHit& h = hits.front();  // holds both words
  EXPECT_EQ(h.path, notes + "/ideas.md");
  EXPECT_EQ(h.filename, "ideas");
  // A note at the brain's top level has its own file name as section.
  EXPECT_EQ(h.section, "ideas.md");
  EXPECT_EQ(h.snippet, "The quarterly budget review is due");
  EXPECT_EQ(h.match_line, 2u);

  // The dump pins both key order and the number types.
  nlohmann::ordered_json j = h;
  EXPECT_EQ(j.dump(), R"({"path":")" + notes +
                          R"(/ideas.md","filename":"ideas","section":"ideas.md","snippet":"The quarterly budget review is due","match_line":2})");

  // Found through the parser but with none of its words as literal text: no snippet.
  for (const std::string q : {"section:Travel", "cafe", "filename:plan"}) {
    // Each of these finds notes through a field, folding or a file name, but the typed word never
    // occurs literally in the content, so no snippet is made.
    auto found = search(q);
    ASSERT_FALSE(found.empty()) << q;
    for (const auto& hit : found) {
      EXPECT_EQ(hit.snippet, std::nullopt) << q << ": " << hit.path;
      nlohmann::ordered_json jj = hit;
      EXPECT_TRUE(jj["snippet"].is_null() && jj["match_line"].is_null());
    }
  }
  // A match in the front matter.
  auto fm = search("tags: [budget]");
  auto it = std::find_if(fm.begin(), fm.end(), [](const SearchHit& x) { return x.filename == "Weekly review"; });
  ASSERT_NE(it, fm.end());
  EXPECT_EQ(it->match_line, 1u);
  EXPECT_EQ(it->snippet, "tags: [budget]");
}

// Words in another order, phrases, required and field words show where the first of them
// occurs; excluded words never do.
TEST_F(SearchCommandTest, SnippetsOfSeveralWordsShowTheFirstOneFound) {
  note("Projects/draft.md", "intro line\nthe draft comes first\nthen the route and the budget");
  struct Case {
    std::string query, filename, snippet;
    uint64_t line;
  } cases[] = {
      {"budget quarterly", "ideas", "The quarterly budget review is due", 2},
      {"review budget", "ideas", "The quarterly budget review is due", 2},
      {"\"budget review\"", "ideas", "The quarterly budget review is due", 2},
      {"+route -quarterly budget", "draft", "then the route and the budget", 2},
      {"budget -draft", "plan", "..., then the budget", 0},
      {"content:draft AND budget", "draft", "the draft comes first", 1},
      {"route NOT (draft)", "plan", "plan the route, then the budget", 0},
  };
  for (const auto& c : cases) {
    auto hits = search(c.query);
    auto it = std::find_if(hits.begin(), hits.end(), [&](const SearchHit& h) { return h.filename == c.filename; });
    ASSERT_NE(it, hits.end()) << c.query;
    EXPECT_EQ(it->snippet, c.snippet) << c.query;
    EXPECT_EQ(it->match_line, c.line) << c.query;
  }
}

// Each pair sits on one side of a limit: 1000 characters or 64 words pass, one more fails.
TEST_F(SearchCommandTest, TooLongATextIsRefusedBeforeAnySearch) {
  struct Case {
    std::string query;
    bool refused;
  } cases[] = {
      {std::string(1000, 'x'), false},
      {std::string(1001, 'x'), true},
      {quillery::testing::repeat("é", 1000), false},  // characters, not bytes
      {quillery::testing::repeat("é", 1001), true},
      {quillery::testing::repeat("w ", 64), false},
      {quillery::testing::repeat("w ", 65), true},
      {quillery::testing::repeat("{a}", 300), true},  // one word to the parser, 300 to the index
      {quillery::testing::repeat("文", 65), true},
      {std::string(100'000, ' '), true},
  };
  // search_notes needs an open state, which only the fixture's search makes.
  if (!state) search("budget");
  for (const auto& c : cases) {
    auto r = search_notes(c.query, *state);
    if (c.refused) {
      ASSERT_FALSE(r) << c.query.size();
      EXPECT_EQ(r.error(), kQueryTooLong);
    } else {
      EXPECT_TRUE(r) << c.query.size() << ": " << r.error();
    }
  }
}

TEST_F(SearchCommandTest, AtMostTwentyHitsBestFirst) {
  // Twenty-five notes share the word once; the note holding it four times must rank first while
  // only 20 hits come back.
  for (int i = 0; i < 25; ++i) note("Many/n" + std::to_string(i) + ".md", "common word " + std::to_string(i));
  note("Many/best.md", "common common common common");
  auto hits = search("common");
  ASSERT_EQ(hits.size(), 20u);
  EXPECT_EQ(hits.front().filename, "best");
}

TEST_F(SearchCommandTest, BrokenQueriesAnswerTheParsersText) {
  search("warm up");
  auto r = search_notes("budget)", *state);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid search query: unmatched ')'");
}

TEST_F(SearchCommandTest, AnyTypedTextSearchesOrGivesTheParsersError) {
  // Pieces that mean something to the parser or to FTS5; any mix must reach FTS5 only as
  // a well-formed expression.
  const char* pieces[] = {"budget", " ", "\"", "(", ")", "+", "-", ":", "*", "^", "{", "}", "AND", "OR",
                          "NOT", "NEAR", "section:", "path:", "filename:", "content:", "é", "''", ",", "\\"};
  // A fixed seed makes the 3000 random queries the same on every run.
  std::mt19937 rng(7);
  search("warm up");
  // The deepest nesting the parser accepts, with every operator: nine groups, and the NOT in
  // the innermost one is the tenth level.
  std::string deepest;
  // Prepending nine unclosed groups gives nine levels; each group's NOT adds the tenth, the
  // deepest allowed, and the groups close at the end of the text.
  for (int d = 0; d < 9; ++d) deepest = "(-x +budget a OR b AND NOT c " + deepest;
  EXPECT_EQ(names(search(deepest)), (std::vector<std::string>{"Weekly review", "ideas", "plan"}));
  for (int k = 0; k < 3000; ++k) {
    std::string q;
    // One to eight pieces, so no query reaches the length limits and every refusal has to come
    // from the parser.
    for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n) q += pieces[rng() % std::size(pieces)];
    auto r = search_notes(q, *state);
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("Invalid search query: ")) << q << ": " << r.error();
    }
  }
}

}  // namespace
}  // namespace quillery::search
