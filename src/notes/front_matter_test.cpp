/*
 * Tests front-matter splitting, block rendering, timestamps and note names, mostly as tables of
 * cases. Split cases give a note text to split_front_matter and check whether a block was found,
 * its created and modified values, how many other keys it kept, and the body left over. Render
 * cases compare exact bytes, or render a Frontmatter, split the result again and require the same
 * keys and values. Any text the splitter refuses must come back whole as the body, with no front
 * matter.
 */
#include "notes/front_matter.h"

#include <gtest/gtest.h>

#include "testing/yaml_texts.h"

namespace quillery::notes {
namespace {

// Parses one YAML document and returns its root. A failed parse or an empty document records a
// failure and returns a default Node, so the calling test still runs and then fails on its own
// comparison.
yaml::Node parse_value(const std::string& text) {
  auto doc = yaml::parse(text);
  EXPECT_TRUE(doc && *doc) << text;
  return doc && *doc ? **doc : yaml::Node();
}

// Each row gives the input, whether a block is expected, the expected created and modified, the
// number of other keys, and the body. Only leading line feeds are cut from the body: in "---\na:
// 1\n---\n\r\nB" the text after the marker is "\n\r\nB", which becomes "\r\nB". In "---\n1:
// one\n----\nB" the closing "\n---" is found before the fourth dash, so the body is "-\nB".
TEST(SplitFrontMatter, Table) {
  struct Case {
    std::string text;
    bool has_block;
    std::optional<std::string> created, modified;
    size_t extra;
    std::string body;
  };
  // Each of these must come back unchanged as the body: created as a list, unclosed YAML, a root
  // list, created given twice, no closing marker, and a collection as key. In whole_g the close is
  // searched from index 4, past the opening line feed, so "---\n---" has no closing marker.
  const std::string whole_a = "---\ncreated: [a, b]\n---\nBody";
  const std::string whole_b = "---\nkey: [unclosed\n---\nBody";
  const std::string whole_c = "---\n- a\n- b\n---\nBody";
  const std::string whole_d = "---\ncreated: a\ncreated: b\n---\nx";
  const std::string whole_f = "---\ncreated: a\nno closing";
  const std::string whole_g = "---\n---\nBody";
  const std::string whole_h = "---\n{a: 1}: x\n---\nBody";
  const std::string whole_i = "---\na: 1\n---\nb: 2\n---\nBody";
  const Case cases[] = {
      {"---\ncreated: 2024-01-01T10:00:00\n---\n\n\nBody", true, "2024-01-01T10:00:00", std::nullopt, 0, "Body"},
      {"---\n\n---\nBody", true, std::nullopt, std::nullopt, 0, "Body"},
      {"---\n# only a comment\n---\nBody", true, std::nullopt, std::nullopt, 0, "Body"},
      {"---\ncreated: ~\nmodified: null\ntitle: x\n---\nB", true, std::nullopt, std::nullopt, 1, "B"},
      {"---\ncreated: 20240101\nmodified: '2024'\n---\nB", true, "20240101", "2024", 0, "B"},
      {"---\n1: one\n----\nB", true, std::nullopt, std::nullopt, 1, "-\nB"},
      {"---\na: 1\n---", true, std::nullopt, std::nullopt, 1, ""},
      {"---\na: 1\n---\n\r\nB", true, std::nullopt, std::nullopt, 1, "\r\nB"},
      {whole_a, false, std::nullopt, std::nullopt, 0, whole_a},
      {whole_b, false, std::nullopt, std::nullopt, 0, whole_b},
      {whole_c, false, std::nullopt, std::nullopt, 0, whole_c},
      {whole_d, false, std::nullopt, std::nullopt, 0, whole_d},
      // A byte-order mark is read past; a note of CRLF lines reads as one of line feeds.
      {"\xEF\xBB\xBF---\ncreated: a\n---\n\nx", true, "a", std::nullopt, 0, "x"},
      {"---\r\ncreated: a\r\n---\r\n\r\nx\r\ny\r\n", true, "a", std::nullopt, 0, "x\ny\n"},
      {"\xEF\xBB\xBF# Title\r\n", false, std::nullopt, std::nullopt, 0, "# Title\n"},
      {whole_f, false, std::nullopt, std::nullopt, 0, whole_f},
      {whole_g, false, std::nullopt, std::nullopt, 0, whole_g},
      {whole_h, false, std::nullopt, std::nullopt, 0, whole_h},
      {"---", false, std::nullopt, std::nullopt, 0, "---"},
      {"", false, std::nullopt, std::nullopt, 0, ""},
      {"plain text", false, std::nullopt, std::nullopt, 0, "plain text"},
      // The first closing marker ends the block; the rest is body.
      {whole_i, true, std::nullopt, std::nullopt, 1, "b: 2\n---\nBody"},
  };
  // has_value is asserted first so that the field checks run only when the case's shape matched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SplitNote s = split_front_matter(c.text);
    ASSERT_EQ(s.front_matter.has_value(), c.has_block);
    EXPECT_EQ(s.body, c.body);
    if (s.front_matter) {
      EXPECT_EQ(s.front_matter->created, c.created);
      EXPECT_EQ(s.front_matter->modified, c.modified);
      EXPECT_EQ(s.front_matter->extra.size(), c.extra);
    }
  }
}

// Split, then note_file_text, must give back the input byte for byte. Each case therefore has
// exactly one empty line between block and body, as note_file_text writes it, and a layout that
// split_front_matter detects.
TEST(SplitFrontMatter, NoteFileTextKeepsTheLayout) {
  struct Case {
    std::string text;
    bool bom, crlf;
  };
  const Case cases[] = {
      {"---\na: 1\n---\n\nBody\n", false, false},
      {"\xEF\xBB\xBF---\na: 1\n---\n\nBody", true, false},
      {"---\r\na: 1\r\n---\r\n\r\nBody\r\nmore\r\n", false, true},
      {"\xEF\xBB\xBF---\r\na: 1\r\n---\r\n\r\nBody\r\n", true, true},
      // Mixed line ends are not CRLF: the carriage returns stay in the body.
      {"---\na: 1\n---\n\nx\r\ny\n", false, false},
  };
  // ASSERT_TRUE is needed because the rewrite below dereferences front_matter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SplitNote s = split_front_matter(c.text);
    ASSERT_TRUE(s.front_matter);
    EXPECT_EQ(s.layout.bom, c.bom);
    EXPECT_EQ(s.layout.crlf, c.crlf);
    EXPECT_EQ(note_file_text(*s.front_matter, s.body, s.layout), c.text);
  }
}

// Each YAML text the reader rejects, placed between markers, must leave no front matter and the
// whole input as the body.
TEST(SplitFrontMatter, BlocksTheReaderRefusesStayBody) {
  for (const auto& c : testing::refused_texts()) {
    const std::string text = "---\n" + c.text + "\n---\n\nBody";
    SplitNote s = split_front_matter(text);
    EXPECT_FALSE(s.front_matter) << c.name;
    EXPECT_EQ(s.body, text) << c.name;
  }
}

// A large block checks that the duplicate-key set and the rendering keep every entry in order. The
// last key is read back through Frontmatter::text.
TEST(SplitFrontMatter, HundredThousandKeysStayFrontMatterAndRoundTrip) {
  std::string yaml;
  for (int i = 0; i < 100'000; ++i) yaml += "key" + std::to_string(i) + ": value " + std::to_string(i) + "\n";
  SplitNote s = split_front_matter("---\ncreated: c\n" + yaml + "---\n\nBody");
  ASSERT_TRUE(s.front_matter);
  EXPECT_EQ(s.body, "Body");
  ASSERT_EQ(s.front_matter->extra.size(), 100'000u);
  EXPECT_EQ(s.front_matter->text("key99999"), "value 99999");

  // Renders the block, joins it to the body with one empty line as note_file_text does, and splits
  // it again.
  SplitNote back = split_front_matter(render_front_matter(*s.front_matter) + "\n\n" + s.body);
  ASSERT_TRUE(back.front_matter);
  EXPECT_EQ(back.body, "Body");
  EXPECT_EQ(back.front_matter->created, "c");
  EXPECT_TRUE(back.front_matter->extra == s.front_matter->extra);

  // A key that collides with the first one only as text, at the far end, still makes it body.
  const std::string colliding = "---\n1: a\n" + yaml + "'1': b\n---\nBody";
  // 1 and '1' are both the text "1". Even with 100,000 keys between them, the second one makes the
  // whole note body.
  EXPECT_FALSE(split_front_matter(colliding).front_matter);
}

// Keys that YAML reads as a number or a boolean are kept as their text.
TEST(SplitFrontMatter, KeysAreTexts) {
  SplitNote s = split_front_matter("---\n1: one\ntrue: yes\n---\n");
  ASSERT_TRUE(s.front_matter);
  ASSERT_EQ(s.front_matter->extra.size(), 2u);
  EXPECT_EQ(s.front_matter->extra[0].first, "1");
  EXPECT_EQ(s.front_matter->extra[1].first, "true");
}

// 30 bytes: "---\n" (4), "created: c\n" (11), "modified: m\n" (12) and the closing "---" (3), with
// no line feed after it.
TEST(RenderFrontMatter, GoldenBytes) {
  Frontmatter fm;
  fm.created = "c";
  fm.modified = "m";
  std::string out = render_front_matter(fm);
  EXPECT_EQ(out, "---\ncreated: c\nmodified: m\n---");
  EXPECT_EQ(out.size(), 30u);

  // Collection values take several lines, each indented two spaces under its key. A plain text
  // stays on the key's line.
  Frontmatter lists;
  lists.extra.emplace_back("tags", parse_value("[a, b]"));
  lists.extra.emplace_back("person", parse_value("{name: Ann, age: 3}"));
  lists.extra.emplace_back("title", parse_value("Hello"));
  EXPECT_EQ(render_front_matter(lists),
            "---\ntags:\n  - a\n  - b\nperson:\n  name: Ann\n  age: 3\ntitle: Hello\n---");
}

// The block followed by "\n\n" is what a new note's file holds.
TEST(RenderFrontMatter, NoteTextLayout) {
  Frontmatter fm;
  fm.created = "2024-06-01T14:03:09";
  fm.modified = "2024-06-01T14:03:09";
  EXPECT_EQ(render_front_matter(fm) + "\n\n",
            "---\ncreated: 2024-06-01T14:03:09\nmodified: 2024-06-01T14:03:09\n---\n\n");
}

// Every value and key reads back unchanged, including those that would break the block raw.
TEST(RenderFrontMatter, RoundTrip) {
  // Values are YAML source, parsed by parse_value. Keys are plain texts, many of which would read
  // as something else if written bare.
  const std::pair<std::string, std::string> entries[] = {
      {"tags", "[a, b]"},
      {"nested", "{a: [1, 2], b: {c: d}}"},
      {"tagged", "!contact Ann"},
      {"tagged_list", "!people [a, b]"},
      {"number", "42"},
      {"float", "1.5"},
      {"flag", "true"},
      {"nothing", "~"},
      {"quoted_number", "'42'"},
      {"colon", "'a: b'"},
      {"hash", "'#not a comment'"},
      {"multi", "\"line one\\nline two\\n\""},
      {"trailing_spaces", "\"line one\\nline two  \""},
      {"leading_space", "\"  indented\\nnext\""},
      {"empty_list", "[]"},
      {"empty_map", "{}"},
      {"date", "2024-03-01"},
      {"a: b", "keyed"},
      {"#hash key", "x"},
      {"---dashes", "x"},
      {"", "empty key"},
      {"null", "key spelled null"},
      // Bare, these would read as null, booleans or numbers, some as one key twice.
      {"~", "key spelled tilde"},
      {"True", "x"},
      {"true", "y"},
      {"1", "one"},
      {"01", "zero one"},
      {"emails", "[{label: work, value: a@b.c}, plain]"},
      {"kept_blank_lines", "\"trail\\n\\n\""},
      // Last in the block, a multi-line text still ends in its line feed.
      {"last_multi", "\"x\\ny\\n\""},
  };
  // created and modified hold texts that raw_or_quoted must quote: a colon followed by a space,
  // and a leading '#'.
  Frontmatter fm;
  fm.created = "a: b";
  fm.modified = "#x";
  for (const auto& [k, v] : entries) fm.extra.emplace_back(k, parse_value(v));
  // The body is followed by one empty line and a trailing line feed, and that line feed must
  // survive the split.
  std::string text = render_front_matter(fm) + "\n\nBody\n";
  SplitNote back = split_front_matter(text);
  ASSERT_TRUE(back.front_matter) << text;
  EXPECT_EQ(back.body, "Body\n");
  EXPECT_EQ(back.front_matter->created, "a: b");
  EXPECT_EQ(back.front_matter->modified, "#x");
  ASSERT_EQ(back.front_matter->extra.size(), fm.extra.size()) << text;
  // Keys are compared by index, so the rendered order must follow fm.extra.
  for (size_t k = 0; k < fm.extra.size(); ++k) {
    EXPECT_EQ(back.front_matter->extra[k].first, fm.extra[k].first) << text;
    EXPECT_TRUE(back.front_matter->extra[k].second == fm.extra[k].second) << fm.extra[k].first << "\n" << text;
  }
}

// 1704067200 is 2024-01-01T00:00:00 UTC. An offset is subtracted: 02:00 at +02:00 gives 7200 -
// 7200. A fraction is skipped. For 2024-02-29T12:00:00: 1704067200 + 59 × 86400 + 43200 =
// 1709208000. The forms that give 0 are a date alone, "+0200" without a colon, an offset hour of
// 24, February 29 of a non-leap year, hour 24, and a trailing space.
TEST(ParseNoteTimestamp, Table) {
  const std::pair<std::string, std::int64_t> cases[] = {
      {"2024-01-01T00:00:00", 1704067200},
      {"2024-01-01T02:00:00+02:00", 1704067200},
      {"2024-01-01 00:00:00Z", 1704067200},
      {"2024-01-01t00:00:00z", 1704067200},
      {"2024-01-01T00:00:00.750Z", 1704067200},
      {"2023-12-31T19:00:00-05:00", 1704067200},
      {"2024-02-29T12:00:00", 1709208000},
      {"1969-12-31T23:59:59", -1},
      {"1900-01-01T00:00:00", -2208988800},
      {"2024-01-01", 0},
      {"2024-01-01T00:00:00+0200", 0},
      {"2024-01-01T00:00:00+24:00", 0},
      {"2023-02-29T00:00:00", 0},
      {"2024-01-01T24:00:00", 0},
      {"2024-01-01T00:00:00 ", 0},
      {"", 0},
      {"today", 0},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_note_timestamp(text), want) << text;
}

// 253402300800 is the first second of year 10000, outside the 0..9999 range. The current time is
// 19 characters long and must parse back to a time after the start of 2024.
TEST(UtcTime, FormatAndNow) {
  EXPECT_EQ(format_utc(1704067200), "2024-01-01T00:00:00");
  EXPECT_EQ(format_utc(-1), "1969-12-31T23:59:59");
  EXPECT_EQ(format_utc(253402300800), std::nullopt);  // year 10000
  std::string now = utc_now_string();
  EXPECT_EQ(now.size(), 19u);
  EXPECT_GT(parse_note_timestamp(now), 1704067200);
}

// Only the lowercase ".md" is removed, and it is removed repeatedly. A name of just ".md" becomes
// empty.
TEST(StripMdSuffix, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"plan.md", "plan"}, {"plan.md.md", "plan"}, {"Plan.MD", "Plan.MD"}, {".md", ""}, {"a.mdx", "a.mdx"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(strip_md_suffix(in), want) << in;
}

}  // namespace
}  // namespace quillery::notes
