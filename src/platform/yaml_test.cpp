/*
 * Tests the YAML reader and writer through parse, emit, the Node editing methods and the
 * single-scalar helpers. Most tests are tables of inputs, each run through the same check.
 * Round-trip tests emit a node, parse the output and compare with Node's operator==, which ignores
 * quoting style and the spelling of null, so only meaning, tags and order must survive. parse_one
 * and emit_ok wrap the two entry points so that a failure is recorded with its input and error
 * text while the test goes on with a null node or an empty string. Error tests mostly look for a
 * fragment of the message; the exact text is checked only where the reported position is the
 * point.
 */
#include "platform/yaml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "testing/yaml_texts.h"

namespace quillery::platform::yaml {
namespace {

// Records a failure when parse errors, then answers null both for an error and for a text that
// holds no document, so the caller's own assertions still run.
Node parse_one(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error());
  if (!r || !*r) return Node::null();
  return **r;
}

// Answers an empty string after recording the failure, so a comparison with expected text fails
// visibly instead of crashing.
std::string emit_ok(const Node& n, const EmitOptions& o = {}) {
  auto r = emit(n, o);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : std::string();
}

// The keys are deliberately out of alphabetical order: entries must keep file order, not sorted
// order.
TEST(YamlParse, MappingKeepsFileOrderStylesAndTags) {
  Node n = parse_one("zeta: 1\nalpha: 'two'\nbeta: !contact\n  x: \"y\"\nlist:\n- a\n- !!str 3\n");
  ASSERT_TRUE(n.is_mapping());
  ASSERT_EQ(n.entries().size(), 4u);
  EXPECT_EQ(n.entries()[0].key.text(), "zeta");
  EXPECT_EQ(n.entries()[1].key.text(), "alpha");
  EXPECT_EQ(n.entries()[2].key.text(), "beta");
  EXPECT_EQ(n.find("zeta")->as_int(), 1);
  EXPECT_EQ(n.find("alpha")->style(), Style::SingleQuoted);
  EXPECT_EQ(n.find("alpha")->as_string(), "two");
  EXPECT_EQ(n.find("beta")->tag(), "!contact");
  EXPECT_EQ(n.find("beta")->find("x")->as_string(), "y");
  const Node& list = *n.find("list");
  ASSERT_EQ(list.items().size(), 2u);
  // "!!str 3" keeps its tag and reads as text even though a bare 3 would be an Int.
  EXPECT_EQ(list.items()[1].tag(), "!!str");
  EXPECT_TRUE(list.items()[1].is_string());
  EXPECT_EQ(n.find("missing"), nullptr);
}

// Each value is placed under key "v", so it is read as a plain mapping value unless its own quotes
// or tag say otherwise.
TEST(YamlParse, ScalarMeaningTable) {
  struct Case {
    const char* value;
    ScalarType type;
  };
  const Case cases[] = {
      {"abc", ScalarType::String},       {"'12'", ScalarType::String},    {"\"true\"", ScalarType::String},
      {"12", ScalarType::Int},           {"-7", ScalarType::Int},         {"0x1F", ScalarType::Int},
      {"0o17", ScalarType::Int},         {"1.5", ScalarType::Float},      {"1e3", ScalarType::Float},
      {".inf", ScalarType::Float},       {"-.Inf", ScalarType::Float},    {".nan", ScalarType::Float},
      {"true", ScalarType::Bool},        {"FALSE", ScalarType::Bool},     {"yes", ScalarType::String},
      {"2024-03-01", ScalarType::String}, {"20240301", ScalarType::Int},  {"!!str 5", ScalarType::String},
      {"!custom 5", ScalarType::Int},    {"1_000", ScalarType::String},   {"1.2.3", ScalarType::String},
  };
  // Under the core schema, "yes", dates and "1_000" stay text, while "!custom 5" is still an Int
  // because a custom tag does not change meaning.
  for (const auto& c : cases) {
    Node n = parse_one(std::string("v: ") + c.value + "\n");
    const Node* v = n.find("v");
    ASSERT_NE(v, nullptr) << c.value;
    ASSERT_TRUE(v->is_scalar()) << c.value;
    EXPECT_EQ(v->scalar_type(), c.type) << c.value;
  }
  // "a" is exactly INT64_MAX and "b" exactly INT64_MIN; "c" is one past INT64_MAX, so as_int gives
  // nullopt while as_double still reads it as a number.
  Node big = parse_one("a: 9223372036854775807\nb: -9223372036854775808\nc: 9223372036854775808\n");
  EXPECT_EQ(big.find("a")->as_int(), INT64_MAX);
  EXPECT_EQ(big.find("b")->as_int(), INT64_MIN);
  EXPECT_EQ(big.find("c")->as_int(), std::nullopt);
  EXPECT_DOUBLE_EQ(*big.find("c")->as_double(), 9223372036854775808.0);
  EXPECT_EQ(parse_one("t: True\n").find("t")->as_bool(), true);
}

// Separates a text with no document (nullopt) from a document whose root is null; both cases give
// a successful Result.
TEST(YamlParse, NullsAndEmptyDocuments) {
  struct Case {
    const char* text;
    bool has_document;
    Kind root;
  };
  const Case cases[] = {
      {"", false, Kind::Null},           {"   \n\n", false, Kind::Null},     {"# only a comment\n", false, Kind::Null},
      {"---\n", true, Kind::Null},      {"null\n", true, Kind::Null},
      {"~\n", true, Kind::Null},         {"--- ~\n...\n", true, Kind::Null}, {"'null'\n", true, Kind::Scalar},
      {"[]\n", true, Kind::Sequence},    {"{}\n", true, Kind::Mapping},      {"a: 1\n", true, Kind::Mapping},
      // A byte-order mark, as some editors write one, is read past.
      {"\xEF\xBB\xBF", false, Kind::Null}, {"\xEF\xBB\xBF" "a: 1\n", true, Kind::Mapping},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    EXPECT_EQ(r->has_value(), c.has_document) << c.text;
    if (*r) {
      EXPECT_EQ((*r)->kind(), c.root) << c.text;
    }
  }
  // "a:" with nothing after it is null, "~" keeps its spelling in text(), and '' is a quoted empty
  // scalar and therefore text, not null.
  Node n = parse_one("a:\nb: ~\nc: null\nd: ''\n");
  EXPECT_TRUE(n.find("a")->is_null());
  EXPECT_EQ(n.find("b")->text(), "~");
  EXPECT_TRUE(n.find("c")->is_null());
  EXPECT_TRUE(n.find("d")->is_string());
}

// A duplicate is reported at the second key's position. In the nested case the column is 3 because
// "x" is indented two spaces. Quoting does not hide a duplicate ('a' repeats a).
TEST(YamlParse, ErrorsTable) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  const Case cases[] = {
      {"a: 1\na: 2\n", "line 2 column 1: duplicate key \"a\""},
      {"a: 1\n'a': 2\n", "duplicate key"},
      {"m:\n  x: 1\n  y: 2\n  x: 3\n", "line 4 column 3: duplicate key \"x\""},
      {"a: 1\n---\nb: 2\n", "more than one document"},
      {"---\n---\n", "more than one document"},
      {"a: [1\n", "line"},
      {"a: b: c\n", "line 1"},
      {"a: *nothing\n", "alias"},
      {"\tkey: value\n", "line 1"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.text << " -> " << r.error();
  }
  // Different values under keys that look alike are not duplicates.
  EXPECT_TRUE(parse("1: a\n'1': b\n").has_value());
}

// Every refused text must fail with a positioned error ("line ..."), not merely fail.
TEST(YamlParse, RefusesWhatYamlTextCannotHold) {
  for (const auto& c : testing::refused_texts()) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().find("line "), std::string::npos) << c.name << ": " << r.error();
  }
  // Bytes that are not UTF-8 text, or control characters, are no value of any kind.
  for (const char* bad : {"a: \xff\n", "a: \xc3\n", "a: \xed\xa0\x80\n", "\xff\xfe" "a: 1\n", "a: \x01\n", "a: 1\n\x7f"}) {
    auto r = parse(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_NE(r.error().find("line "), std::string::npos) << r.error();
  }
}

// nested(1000) is exactly at the documented limit and must both parse and emit; nested(1001) is
// one level past it.
TEST(YamlParse, NestingHasALimit) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']') + "\n"; };
  auto deepest = parse(nested(1000));
  ASSERT_TRUE(deepest && *deepest) << deepest.error();
  EXPECT_TRUE(emit(**deepest).has_value());
  struct Case {
    const char* name;
    std::string text;
  };
  // 5000 "- " pairs give 5000 levels of block sequence, so the limit must cover block nesting as
  // well as flow brackets.
  std::string dashes;
  for (int i = 0; i < 5000; ++i) dashes += "- ";
  // The unclosed megabyte of '[' must fail with the depth error, not a syntax error. In the alias
  // case the anchor is about 600 levels deep and is used 500 brackets down, so its copy exceeds
  // 1,000 levels although neither part does alone.
  const Case refused[] = {
      {"one level too many", nested(1001)},
      {"a megabyte of brackets", std::string(1 << 20, '[')},
      {"block sequences", dashes + "x\n"},
      {"an alias that carries its depth along", "a: &a " + nested(600) + "b: " + std::string(500, '[') + "*a" +
                                                    std::string(500, ']') + "\n"},
  };
  for (const auto& c : refused) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_NE(r.error().find("nested too deeply"), std::string::npos) << c.name << ": " << r.error();
  }
}

// Builds 100,000 distinct keys, one per line, to check that size alone is accepted and that a
// duplicate is still found far from its first use.
TEST(YamlParse, LargeMappingsAndDuplicatesFarApart) {
  std::string text;
  for (int i = 0; i < 100'000; ++i) text += "k" + std::to_string(i) + ": v\n";
  auto big = parse(text);
  ASSERT_TRUE(big && *big);
  ASSERT_EQ((*big)->entries().size(), 100'000u);
  EXPECT_EQ((*big)->entries().back().key.text(), "k99999");
  auto late = parse(text + "'k5': again\n");
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "line 100001 column 1: duplicate key \"k5\"");
  // Collections as keys are compared whole.
  EXPECT_FALSE(parse(text + "? [a, {b: c}]\n: 1\n? [a, {b: c}]\n: 2\n").has_value());
  // The two complex keys differ only inside the nested mapping (c versus d), so whole-value
  // comparison must accept them.
  EXPECT_TRUE(parse(text + "? [a, {b: c}]\n: 1\n? [a, {b: d}]\n: 2\n").has_value());
}

// Tags are stored in a form emit can write without directives. A verbatim core-schema tag shortens
// to "!!str", "!<!x>" becomes "!x", and a tag shaped by %TAG is kept verbatim. Each case must also
// round-trip.
TEST(YamlParse, TagsKeepAFormThatWritesBack) {
  struct Case {
    std::string text;
    const char* tag;
  };
  const Case cases[] = {
      {"v: !contact x\n", "!contact"},
      {"v: !!str 5\n", "!!str"},
      {"v: !<tag:yaml.org,2002:str> 5\n", "!!str"},
      {"v: !<tag:example.com,2024:x> y\n", "!<tag:example.com,2024:x>"},
      {"v: !<!x> y\n", "!x"},
      {"v: ! 5\n", "!"},
      // The directives are not written back, so a tag they shape is kept whole.
      {"%TAG !e! tag:example.com,2000:\n---\nv: !e!foo x\n", "!<tag:example.com,2000:foo>"},
      {"%TAG ! tag:other:\n---\nv: !x y\n", "!<tag:other:x>"},
      // An escaped "!" stays escaped: bare, it would end a tag handle.
      {"v: !a%21b x\n", "!a%21b"},
  };
  for (const auto& c : cases) {
    Node n = parse_one(c.text);
    ASSERT_NE(n.find("v"), nullptr) << c.text;
    EXPECT_EQ(n.find("v")->tag(), c.tag) << c.text;
    std::string yaml = emit_ok(n);
    auto back = parse(yaml);
    ASSERT_TRUE(back && *back) << c.text << " -> " << yaml;
    EXPECT_EQ(**back, n) << c.text << " -> " << yaml;
  }
  // The verbatim form of the str tag still makes the value text.
  EXPECT_TRUE(parse_one("v: !<tag:yaml.org,2002:str> 5\n").find("v")->is_string());
}

// Points file descriptor 2 at a temporary file while failing parses run, restores it, and expects
// the file to stay empty.
TEST(YamlParse, LibraryDiagnosticsNeverReachStandardError) {
  // Flushing first keeps earlier buffered output from landing in the temporary file.
  fflush(stderr);
  int saved = dup(2);
  char path[] = "/tmp/yaml-stderr-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  for (const char* bad : {"a: [1\n", "a: 1\na: 2\n", "x: 'open\n", "- a\nb: c\n", "a: 1\n---\nb: 2\n"})
    EXPECT_FALSE(parse(bad).has_value());
  // Flushing again pushes anything written during the parses into the file before it is measured.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  // Seeking to the end gives the number of bytes written to the file.
  off_t size = lseek(fd, 0, SEEK_END);
  close(fd);
  unlink(path);
  EXPECT_EQ(size, 0);
}

// An alias becomes a full copy, so editing one value can never change the other.
TEST(YamlParse, AliasesBecomeCopies) {
  Node n = parse_one("base: &b\n  k: v\nuse: *b\n");
  EXPECT_EQ(*n.find("use"), *n.find("base"));
  EXPECT_EQ(n.find("use")->find("k")->as_string(), "v");
  // A tower of aliases is refused instead of exhausting memory.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  std::string prev = "a";
  // Each level holds 10 aliases of the level before, and "a" holds 10 items, so level l_i stands
  // for 10^(i+2) items; the last of the 8 levels would be 10^9.
  for (int i = 0; i < 8; ++i) {
    std::string name = "l" + std::to_string(i);
    bomb += name + ": &" + name + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = name;
  }
  EXPECT_FALSE(parse(bomb).has_value());
  // So is a long text copied a hundred times over.
  std::string copies = "a: &a \"" + std::string(1 << 20, 'x') + "\"\nb: [*a";
  for (int i = 0; i < 100; ++i) copies += ", *a";
  EXPECT_FALSE(parse(copies + "]\n").has_value());
  EXPECT_TRUE(parse("a: &a \"" + std::string(1 << 20, 'x') + "\"\nb: [*a, *a]\n").has_value());
}

// set on an existing key replaces the value in place, so "activeBrain" stays first; a new key is
// appended; a second erase of the same key answers false.
TEST(YamlEdit, SetKeepsPositionEraseRemoves) {
  Node n = parse_one("activeBrain: old\nbrains:\n  a:\n    path: /a\nother: 1\n");
  n.set("activeBrain", Node::string("new"));
  n.set("added", Node::boolean(true));
  EXPECT_TRUE(n.erase("other"));
  EXPECT_FALSE(n.erase("other"));
  ASSERT_EQ(n.entries().size(), 3u);
  EXPECT_EQ(n.entries()[0].key.text(), "activeBrain");
  EXPECT_EQ(n.entries()[0].value.as_string(), "new");
  EXPECT_EQ(n.entries()[2].key.text(), "added");
  EXPECT_EQ(emit_ok(n), "activeBrain: new\nbrains:\n  a:\n    path: /a\nadded: true\n");

  // A default Node is null and becomes a mapping on its first set, and a sequence on its first
  // push_back.
  Node fresh;  // a null becomes a mapping or a sequence on first use
  fresh.set("k", Node::integer(-3));
  EXPECT_EQ(emit_ok(fresh), "k: -3\n");
  Node seq;
  seq.push_back(Node::string("x"));
  EXPECT_EQ(emit_ok(seq), "- x\n");
  // Wrong-kind accessors give empty lists.
  Node scalar = Node::string("s");
  EXPECT_TRUE(scalar.items().empty());
  EXPECT_TRUE(scalar.entries().empty());
  EXPECT_EQ(scalar.find("k"), nullptr);
}

// Exercises the writer's choices. "Work: main" is quoted because of ": ". Text ending in a line
// feed becomes a "|" block. "1.0" is quoted because bare it would be a Float. "#b" is quoted,
// plain("7") stays bare, and null is written "null". Tags go before their value.
TEST(YamlEmit, GoldenDocument) {
  Node brains = Node::mapping();
  Node work = Node::mapping();
  work.set("path", Node::string("~/notes/work"));
  work.set("name", Node::string("Work: main"));
  work.set("description", Node::string("line one\nline two\n"));
  brains.set("work", work);
  brains.set("empty", Node::mapping());
  Node root = Node::mapping();
  root.set("brains", brains);
  root.set("activeBrain", Node::string("work"));
  root.set("count", Node::integer(3));
  root.set("version", Node::string("1.0"));
  root.set("tags", Node::sequence({Node::string("a"), Node::string("#b"), Node::plain("7"), Node::null()}));
  root.set("people", Node::sequence({Node::mapping({Entry{Node::string("label"), Node::string("home")},
                                                     Entry{Node::string("value"), Node::string("x@y")}})}));
  Node tagged = Node::mapping();
  tagged.set("k", Node::string("v"));
  tagged.set_tag("!thing");
  root.set("tagged", tagged);
  root.set("scalar_tag", Node::scalar("x", Style::Plain, "!mark"));
  const std::string expected =
      "brains:\n"
      "  work:\n"
      "    path: ~/notes/work\n"
      "    name: \"Work: main\"\n"
      "    description: |\n"
      "      line one\n"
      "      line two\n"
      "  empty: {}\n"
      "activeBrain: work\n"
      "count: 3\n"
      "version: \"1.0\"\n"
      "tags:\n"
      "- a\n"
      "- \"#b\"\n"
      "- 7\n"
      "- null\n"
      "people:\n"
      "- label: home\n"
      "  value: x@y\n"
      "tagged: !thing\n"
      "  k: v\n"
      "scalar_tag: !mark x\n";
  EXPECT_EQ(emit_ok(root), expected);
  // The golden text must also read back to an equal node, not just match character for character.
  EXPECT_EQ(parse_one(expected), root);
  EmitOptions indented;
  indented.indent_sequences = true;
  // With indent_sequences, items move two spaces right of their key instead of sitting at the
  // key's column.
  EXPECT_NE(emit_ok(root, indented).find("tags:\n  - a\n"), std::string::npos);
}

// Each awkward text is tried as a mapping value, as a key, as a sequence item and as the root, and
// must read back as the same text each time.
TEST(YamlEmit, TextValuesReadBackTheSameTable) {
  const char* texts[] = {
      "plain",        "a: b",        "a:b",          "#x",         "x #y",        "x#y",        "true",
      "True",         "null",        "~",            "",           " lead",       "trail ",     "12",
      "1.5",          "0x10",        ".inf",         "yes",        "off",         "2024-03-01", "1_000",
      "-",            "- x",         "?",            "? x",        "@x",          "`x",         "%x",
      "&a",           "*a",          "!x",           "|",          ">",           "[a]",        "{a}",
      "'q'",          "\"q\"",       "---",          "...",        "a\tb",        "tab\t",      "back\\slash",
      "\x01\x7f",     "é ü 日本",    "line\nline",   "\nlead",     "trail\n\n",   "a\r\nb",     "  \nx",
      "x\n  \ny",     " x\ny",       "\xc2\x85",     "\xe2\x80\xa8", "\xef\xbb\xbf" "bom", "<<",       "=",
      "a,b",          "end:",        "~/notes",      "C:\\x",      "\n",          "\n\n",       "last\n",
  };
  for (const char* t : texts) {
    for (bool as_key : {false, true}) {
      Node root = Node::mapping();
      if (as_key)
        root.entries().push_back(Entry{Node::string(t), Node::string("v")});
      else
        root.set("k", Node::string(t));
      std::string yaml = emit_ok(root);
      auto back = parse(yaml);
      ASSERT_TRUE(back.has_value()) << "text [" << t << "] gave\n" << yaml << "\n" << back.error();
      ASSERT_TRUE(back->has_value());
      EXPECT_EQ(**back, root) << "text [" << t << "] gave\n" << yaml;
    }
    Node seq = Node::sequence({Node::string(t)});
    auto back = parse(emit_ok(seq));
    ASSERT_TRUE(back && *back) << t;
    EXPECT_EQ(**back, seq) << t;
    auto root_back = parse(emit_ok(Node::string(t)));
    ASSERT_TRUE(root_back && *root_back) << t;
    EXPECT_EQ(**root_back, Node::string(t)) << t;
  }
}

// Parsed documents cover complex keys, tags on the root and on sequences, block scalars with an
// explicit indentation indicator, escapes, an empty key and a long string; each must emit and
// parse back equal.
TEST(YamlEmit, ParsedDocumentsRoundTrip) {
  const std::string docs[] = {
      "a: 1\nb: [1, 2, {c: d}]\nc: {x: [], y: {}}\n",
      "- - a\n  - b\n- - c\n- k: v\n  l:\n  - 1\n",
      "? [a, b]\n: complex key\n? {k: v}\n: other\n",
      "!root\nk: v\n",
      "--- !seqtag\n- 1\n",
      "k: !t\n  - x\n",
      "lit: |2\n   indented first\n  next\n",
      "fold: >\n  a\n  b\n\n  c\n",
      "nulls: [~, null, '', \"\"]\n",
      "n: !mark\n",
      "s: !!str\n",
      "num: -0.5e-3\nhex: 0xff\noct: 0o7\n",
      "e: \"\\t\\u00e9\\x41\\N\"\n",
      "1: one\n'1': string one\ntrue: yes\n",
      "\"\": empty key\n",
      "long: \"" + std::string(2000, 'x') + "\"\n",
  };
  for (const std::string& d : docs) {
    Node n = parse_one(d);
    std::string yaml = emit_ok(n);
    auto back = parse(yaml);
    ASSERT_TRUE(back.has_value()) << d << "\n->\n" << yaml << "\n" << back.error();
    ASSERT_TRUE(back->has_value()) << d;
    EXPECT_EQ(**back, n) << d << "\n->\n" << yaml;
  }
  // A long key needs the explicit form.
  Node long_key = Node::mapping({Entry{Node::string(std::string(1500, 'k')), Node::string("v")}});
  auto back = parse(emit_ok(long_key));
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, long_key);
}

// Compares exact text: nested sequences and mappings inside items start on the dash line, and emit
// reproduces this input unchanged.
TEST(YamlEmit, NestedItemsStartOnTheDashLine) {
  const std::string text = "- - - a\n    - b\n  - c\n- - k: v\n    l:\n    - - w\n- e\n";
  EXPECT_EQ(emit_ok(parse_one(text)), text);
}

// A root scalar is written alone on its line. Two lines of text without a trailing line feed use
// "|-", which strips the final newline. Text that is not UTF-8 makes emit fail.
TEST(YamlEmit, RootFormsAndInvalidUtf8) {
  EXPECT_EQ(emit_ok(Node::null()), "null\n");
  EXPECT_EQ(emit_ok(Node::mapping()), "{}\n");
  EXPECT_EQ(emit_ok(Node::sequence()), "[]\n");
  EXPECT_EQ(emit_ok(Node::string("a: b")), "\"a: b\"\n");
  EXPECT_EQ(emit_ok(Node::string("two\nlines")), "|-\n  two\n  lines\n");
  EXPECT_EQ(emit_ok(Node::integer(20240301)), "20240301\n");
  auto bad = emit(Node::mapping({Entry{Node::string("k"), Node::string("\xff")}}));
  EXPECT_FALSE(bad.has_value());
}

TEST(YamlScalarHelpers, BareOrQuoted) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {"manual", "manual"},
      {"date-desc", "date-desc"},
      {"a: b", "\"a: b\""},
      {"say: \"hi\"\\", "\"say: \\\"hi\\\"\\\\\""},
      {"say \"hi\"", "say \"hi\""},
      {"l1\nl2\t", "\"l1\\nl2\\t\""},
      {"\x07", "\"\\a\""},
      {"\x7f", "\"\\x7F\""},
      {"12", "\"12\""},
      {"", "\"\""},
      {"\xff", "\"\xef\xbf\xbd\""},
      {"\xef\xbb\xbf", "\"\\uFEFF\""},
  };
  for (const auto& c : cases) EXPECT_EQ(scalar_text(c.text), c.written) << c.text;
}

}  // namespace
}  // namespace quillery::platform::yaml
