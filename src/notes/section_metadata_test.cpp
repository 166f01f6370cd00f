/*
 * Pins the exact bytes that rendering produces, checks that values survive a render and parse, and
 * lists which front-matter texts count as unusable. It also exercises file reading and writing,
 * including keeping unknown keys, and the legacy ".order.json" merge. Each file test works in its
 * own fresh TempDir, and read_file compares whole file contents.
 */
#include "notes/section_metadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/temp_dir.h"

namespace quillery::notes {
namespace {

using testing::TempDir;
using testing::exists;
using testing::read_file;
using testing::write_file;

TEST(SectionMetadataWrite, GoldenBytes) {
  SectionMetadata empty;
  // With the sort empty or equal to the default, nothing but the two delimiter lines is written.
  EXPECT_EQ(render_section_metadata(empty), "---\n---");
  empty.sort = "alpha-asc";
  EXPECT_EQ(render_section_metadata(empty), "---\n---");

  SectionMetadata m;
  // The title holds a quote, a backslash, an LF and a tab, and each must come out escaped inside
  // double quotes.
  m.title = "Say \"hi\" \\ now\nnext\ttab";
  m.color = "#e8a849";
  m.sort = "manual";
  // Items that YAML would read as a flow sequence or as a mapping get quoted, and plain names stay
  // bare.
  m.pinned = {"a.md", "[x].md", "b: c.md"};
  m.order = {"b.md", "a.md"};
  m.last_note = "/brain/work/a.md";
  m.agent_instructions = "a\n\nb";
  m.type = "rolodex";
  EXPECT_EQ(render_section_metadata(m),
            "---\n"
            "title: \"Say \\\"hi\\\" \\\\ now\\nnext\\ttab\"\n"
            "color: \"#e8a849\"\n"
            "sort: manual\n"
            "pinned:\n  - a.md\n  - \"[x].md\"\n  - \"b: c.md\"\n"
            "order:\n  - b.md\n  - a.md\n"
            "last_note: \"/brain/work/a.md\"\n"
            "agent_instructions: |\n  a\n\n  b\n"
            "type: rolodex\n"
            "---");
}

TEST(SectionMetadataWrite, AgentInstructionsForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "---\nagent_instructions: |\n---"},
      {"one\r\ntwo\n", "---\nagent_instructions: |\n  one\n  two\n---"},
      {"\n  indented\nnext", "---\nagent_instructions: |2\n\n    indented\n  next\n---"},
      // A control character cannot stand in a literal block: the quoted form keeps it.
      {"bell\a here", "---\nagent_instructions: \"bell\\a here\"\n---"},
  };
  for (const auto& [text, want] : cases) {
    SectionMetadata m;
    m.agent_instructions = text;
    EXPECT_EQ(render_section_metadata(m), want) << text;
  }
}

// What goes in comes back, whatever the characters.
TEST(SectionMetadataWrite, RoundTrip) {
  SectionMetadata m;
  // The \x01 control byte can only survive because the title is always double-quoted.
  m.title = "Quote \" backslash \\ line\nbreak \x01 ctl";
  m.color = "";
  m.sort = "null";
  // These values would read as other YAML types or structures if written plainly, yet each must
  // come back as the same text.
  m.pinned = {"[a.md", "b: c.md", "#d.md", "true", "- e.md", "  f.md", "~"};
  m.order = {"123", "x #y.md"};
  m.last_note = "~";
  m.agent_instructions = " leading\n\ttab\n  deeper";
  m.type = "a: b";
  auto back = parse_section_metadata(render_section_metadata(m));
  ASSERT_TRUE(back) << render_section_metadata(m);
  EXPECT_EQ(back->title, m.title);
  EXPECT_EQ(back->color, m.color);
  EXPECT_EQ(back->sort, m.sort);
  EXPECT_EQ(back->pinned, m.pinned);
  EXPECT_EQ(back->order, m.order);
  EXPECT_EQ(back->last_note, m.last_note);
  // agent_instructions is not last in the block here, so the literal block returns with one final
  // LF that the input lacked.
  EXPECT_EQ(back->agent_instructions, std::string(" leading\n\ttab\n  deeper\n"));
  EXPECT_EQ(back->type, m.type);

  // Last in the block, the text may come back with or without its final line feed; either
  // way a rewrite gives the same bytes.
  m.type.reset();
  std::string once = render_section_metadata(m);
  back = parse_section_metadata(once);
  ASSERT_TRUE(back);
  // The check is on bytes, so a second render must reproduce the first exactly.
  EXPECT_EQ(render_section_metadata(*back), once);
}

TEST(SectionMetadataRead, Table) {
  struct Case {
    std::string text;
    bool usable;
    std::string sort;
  };
  const Case cases[] = {
      {"---\n---", false, ""},
      {"---\n\n---", true, "alpha-asc"},
      {"---\ntitle: \"x\"\n---\nignored", true, "alpha-asc"},
      {"---\nsort: modified-desc\n---", true, "modified-desc"},
      {"---\r\nsort: manual\r\n---", false, ""},
      {"---\nsort: manual\n", false, ""},
      {"---\nsort: [a]\n---", false, ""},
      {"---\ntitle: [a]\n---", false, ""},
      {"---\npinned: a.md\n---", false, ""},
      {"---\nsort: a\nsort: b\n---", false, ""},
      {"---\ntitle: \"unclosed\n---", false, ""},
      {"---\n- a\n---", false, ""},
  };
  for (const auto& c : cases) {
    auto m = parse_section_metadata(c.text);
    EXPECT_EQ(m.has_value(), c.usable) << c.text;
    if (m) {
      EXPECT_EQ(m->sort, c.sort) << c.text;
    }
  }
  // Both "~" and an empty value read as null and leave the field unset, while 12 is kept as the
  // text "12".
  auto m = parse_section_metadata("---\ntitle: ~\ncolor: 12\nlast_note:\n---");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->title, std::nullopt);
  EXPECT_EQ(m->color, "12");
  EXPECT_EQ(m->last_note, std::nullopt);
}

TEST(SectionMetadataFile, MissingOrUnusableGivesEmptyRecord) {
  TempDir dir;
  SectionMetadata m = read_section_metadata(dir.path());
  // No file gives an empty sort, not the default "alpha-asc".
  EXPECT_EQ(m.sort, "");
  EXPECT_FALSE(m.title);
  write_file(dir / ".section.md", "---\ntitle: [broken\n---");
  EXPECT_EQ(read_section_metadata(dir.path()).sort, "");
  // Bytes that are not front matter at all are treated like a missing file.
  write_file(dir / ".section.md", "\xff\xfe");
  EXPECT_EQ(read_section_metadata(dir.path()).sort, "");
  // Writing into a folder that does not exist fails.
  EXPECT_FALSE(write_section_metadata(dir / "missing", SectionMetadata{}));
}

TEST(SectionMetadataFile, UnknownKeysSurviveARewrite) {
  TempDir dir;
  write_file(dir / ".section.md",
             "---\nengine_id: abc-123\ntitle: \"Old\"\nengine:\n  skills: [a, b]\n  level: 3\n---");
  SectionMetadata m = read_section_metadata(dir.path());
  EXPECT_EQ(m.title, "Old");
  m.title = "New";
  ASSERT_TRUE(write_section_metadata(dir.path(), m));
  EXPECT_EQ(read_file(dir / ".section.md"),
            "---\ntitle: \"New\"\nengine_id: abc-123\nengine:\n  skills:\n  - a\n  - b\n  level: 3\n---");
  SectionMetadata again = read_section_metadata(dir.path());
  ASSERT_EQ(again.extra.size(), 2u);
  EXPECT_TRUE(again.extra[0].value == m.extra[0].value);
  EXPECT_TRUE(again.extra[1].value == m.extra[1].value);
}

// A null key is written as it was spelled; one with no text at all (an anchor alone) as
// null. Each reads back as the same null key.
TEST(SectionMetadataFile, NullKeysKeepTheirSpelling) {
  const std::pair<std::string, std::string> cases[] = {
      {"~: a", "~: a"}, {"Null: a", "Null: a"}, {"&anchor : a", "null: a"}};
  for (const auto& [written, kept] : cases) {
    TempDir dir;
    write_file(dir / ".section.md", "---\n" + written + "\ntitle: \"T\"\n---");
    SectionMetadata m = read_section_metadata(dir.path());
    ASSERT_EQ(m.extra.size(), 1u) << written;
    ASSERT_TRUE(write_section_metadata(dir.path(), m));
    EXPECT_EQ(read_file(dir / ".section.md"), "---\ntitle: \"T\"\n" + kept + "\n---");
    SectionMetadata again = read_section_metadata(dir.path());
    ASSERT_EQ(again.extra.size(), 1u) << written;
    EXPECT_TRUE(again.extra[0].key.is_null()) << written;
    EXPECT_TRUE(again.extra[0].value == m.extra[0].value) << written;
  }
}

// Unknown keys are written after the known ones, so a multi-line text that stood in the
// middle becomes the last value: it must keep its final line feed there, save after save.
TEST(SectionMetadataFile, MultiLineUnknownValueKeepsItsLastLineFeedWhenWrittenLast) {
  TempDir dir;
  // The "notes" block stands before title here, but after a save it is the last entry before
  // "---".
  write_file(dir / ".section.md", "---\nnotes: |\n  one\n  two\ntitle: \"T\"\n---");
  // Two saves are needed so that the second read sees the text the first rewrite produced.
  for (int save = 0; save < 2; ++save) {
    SectionMetadata m = read_section_metadata(dir.path());
    ASSERT_EQ(m.extra.size(), 1u);
    EXPECT_EQ(m.extra[0].value.as_string(), "one\ntwo\n") << "after save " << save;
    ASSERT_TRUE(write_section_metadata(dir.path(), m));
  }
}

TEST(SectionMetadataFile, WriteKeepsModeAndReplacesWhole) {
  TempDir dir;
  write_file(dir / ".section.md", "---\ntitle: \"a much longer old title than the new one\"\n---");
  // The stricter mode set here must remain after the atomic replace.
  chmod((dir / ".section.md").c_str(), 0600);
  SectionMetadata m;
  m.title = "b";
  ASSERT_TRUE(write_section_metadata(dir.path(), m));
  // The shorter new text leaves no bytes of the longer old one behind.
  EXPECT_EQ(read_file(dir / ".section.md"), "---\ntitle: \"b\"\n---");
  struct stat st;
  ASSERT_EQ(stat((dir / ".section.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LegacyOrderMigration, MergesWritesAndRemoves) {
  TempDir dir;
  // The legacy "sections" list is not merged, and "pages" becomes the section's order.
  write_file(dir / ".order.json", R"({"sections": ["x"], "pages": ["b.md", "a.md"], "sort": "manual"})");
  SectionMetadata m = read_section_metadata(dir.path());
  EXPECT_EQ(m.sort, "manual");
  EXPECT_EQ(m.order, (std::vector<std::string>{"b.md", "a.md"}));
  EXPECT_EQ(read_file(dir / ".section.md"), "---\nsort: manual\norder:\n  - b.md\n  - a.md\n---");
  EXPECT_FALSE(exists(dir / ".order.json"));
}

TEST(LegacyOrderMigration, MergeRules) {
  struct Case {
    std::string section, legacy;
    std::string sort;
    std::vector<std::string> pinned;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"---\ntitle: \"T\"\n---", R"({"pinned": ["p.md"]})", "alpha-asc", {"p.md"}, "T"},
      {"---\npinned:\n  - own.md\n---", R"({"pinned": ["p.md"]})", "alpha-asc", {"own.md"}, std::nullopt},
      {"---\nsort: modified-desc\n---", R"({"sort": "manual"})", "modified-desc", {}, std::nullopt},
      {"---\nsort: manual\n---", R"({"sort": "alpha-asc"})", "manual", {}, std::nullopt},
      {"", R"({"sort": "created-desc"})", "created-desc", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section + " + " + c.legacy);
    TempDir dir;
    // An empty section text means no ".section.md" is created.
    if (!c.section.empty()) write_file(dir / ".section.md", c.section);
    write_file(dir / ".order.json", c.legacy);
    SectionMetadata m = read_section_metadata(dir.path());
    EXPECT_EQ(m.sort, c.sort);
    EXPECT_EQ(m.pinned, c.pinned);
    EXPECT_EQ(m.title, c.title);
    EXPECT_FALSE(exists(dir / ".order.json"));
  }
}

TEST(LegacyOrderMigration, UnusableLegacyFileStaysUntouched) {
  for (const std::string legacy :
       {"{not json", R"({"pages": null})", R"({"sort": "manual", "sort": "x"})", R"({"pages": []} trailing)", "[]"}) {
    SCOPED_TRACE(legacy);
    TempDir dir;
    write_file(dir / ".section.md", "---\ntitle: \"T\"\n---");
    write_file(dir / ".order.json", legacy);
    SectionMetadata m = read_section_metadata(dir.path());
    EXPECT_EQ(m.title, "T");
    EXPECT_EQ(read_file(dir / ".order.json"), legacy);
    EXPECT_EQ(read_file(dir / ".section.md"), "---\ntitle: \"T\"\n---");
  }
}

TEST(LegacyOrderMigration, FailedWriteKeepsLegacyFile) {
  TempDir dir;
  write_file(dir / ".order.json", R"({"sort": "manual"})");
  // A folder in place of ".section.md" makes the write fail. The merged sort is still returned,
  // but the legacy file must stay.
  testing::make_dirs(dir / ".section.md");  // cannot be written as a file
  SectionMetadata m = read_section_metadata(dir.path());
  EXPECT_EQ(m.sort, "manual");
  EXPECT_EQ(read_file(dir / ".order.json"), R"({"sort": "manual"})");
}

TEST(SectionOrderFile, GoldenBytesAndReading) {
  TempDir dir;
  ASSERT_TRUE(write_section_order(dir.path(), {"b", "x \"q\"", "a"}));
  // The expected bytes show a two-space indent, an escaped quote and no final newline.
  EXPECT_EQ(read_file(dir / ".quillery"), "{\n  \"sectionOrder\": [\n    \"b\",\n    \"x \\\"q\\\"\",\n    \"a\"\n  ]\n}");
  EXPECT_EQ(read_section_order(dir.path()), (std::vector<std::string>{"b", "x \"q\"", "a"}));
  ASSERT_TRUE(write_section_order(dir.path(), {}));
  EXPECT_EQ(read_file(dir / ".quillery"), "{\n  \"sectionOrder\": []\n}");

  // The cases are a missing key, text that is not JSON, a non-string item and a null list, and
  // each must read as an empty order.
  for (const std::string bad : {"{\"other\": 1}", "not json", "{\"sectionOrder\": [1]}", "{\"sectionOrder\": null}"}) {
    write_file(dir / ".quillery", bad);
    EXPECT_TRUE(read_section_order(dir.path()).empty()) << bad;
  }
}

}  // namespace
}  // namespace quillery::notes
