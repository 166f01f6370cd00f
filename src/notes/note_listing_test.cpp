/*
 * Tests the note listings against real temporary folders. They cover collection order and skipped
 * names, links and cycles, where times come from, contact fields, every sort mode, pinning, the
 * brain-wide listing and its packed path form, and removal of stale temporaries. The helpers
 * reduce results to names, adding "@section" for brain-wide items. expect_paths_as_listed checks
 * that list_all_note_paths holds the same notes as list_all_notes, in the same order.
 */
#include "notes/note_listing.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "notes/note_commands.h"
#include "notes/sections.h"
#include "testing/temp_dir.h"
#include "testing/yaml_texts.h"

namespace quillery::notes {
namespace {

using testing::TempDir;
using testing::make_dirs;
using testing::write_file;

std::vector<std::string> names(const std::vector<NoteEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.name);
  return out;
}

std::vector<std::string> names(const std::vector<NoteListItem>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.name + "@" + e.section);
  return out;
}

// The lighter form holds the same notes as the list, in its order.
void expect_paths_as_listed(const std::string& vault) {
  auto all = list_all_notes(vault);
  auto paths = list_all_note_paths(vault);
  ASSERT_TRUE(all && paths);
  EXPECT_EQ(paths->folder, vault + "/");
  ASSERT_EQ(paths->size(), all->size());
  for (size_t k = 0; k < all->size(); ++k) {
    // Prefixing the folder must give back the item's full path, so the packed text keeps the
    // section, the subfolders and the whole file name.
    EXPECT_EQ(paths->folder + std::string((*paths)[k]), (*all)[k].path) << k;
    EXPECT_TRUE((*paths)[k].starts_with((*all)[k].section + "/")) << k;
  }
}

std::string note_with(const std::string& yaml) { return "---\n" + yaml + "\n---\n\nbody"; }

TEST(ListNotes, CollectsFolderThenSubFoldersDepthFirst) {
  TempDir dir;
  write_file(dir / "s/x.md", "");
  write_file(dir / "s/sub/y.md", "");
  write_file(dir / "s/sub/deeper/z.md", "");
  // None of these is listed: a hidden file, a non-.md file, an upper-case ending, a bare ".md",
  // and notes inside hidden folders at the top or deeper down.
  for (const char* skipped : {".hidden.md", "notes.txt", "README.MD", ".md", ".git/w.md", "sub/.cache/v.md"})
    write_file(dir / (std::string("s/") + skipped), "");
  auto list = list_notes(dir / "s");
  ASSERT_TRUE(list);
  ASSERT_EQ(names(*list), (std::vector<std::string>{"x", "y", "z"}));
  // Notes at the section root have no subfolder. Deeper ones get their path below the section,
  // joined with "/".
  EXPECT_EQ((*list)[0].subfolder, std::nullopt);
  EXPECT_EQ((*list)[1].subfolder, "sub");
  EXPECT_EQ((*list)[2].subfolder, "sub/deeper");
  EXPECT_EQ((*list)[2].path, dir.path() + "/s/sub/deeper/z.md");
  EXPECT_EQ((*list)[2].filename, "z.md");
}

TEST(ListNotes, FollowsLinksAndWalksACycleOnce) {
  TempDir dir;
  write_file(dir / "s/a.md", "");
  write_file(dir / "elsewhere/b.md", "");
  write_file(dir / "real.md", "");
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "s/linked").c_str()), 0);
  // loop points back at the section and self points at its own folder. Each real folder is walked
  // once, so both links end instead of repeating.
  ASSERT_EQ(symlink((dir / "s").c_str(), (dir / "s/loop").c_str()), 0);
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "elsewhere/self").c_str()), 0);
  ASSERT_EQ(symlink((dir / "real.md").c_str(), (dir / "s/link.md").c_str()), 0);
  // broken points nowhere and is not listed, while link.md, a link to a file, is listed.
  ASSERT_EQ(symlink((dir / "gone.md").c_str(), (dir / "s/broken.md").c_str()), 0);
  auto list = list_notes(dir / "s");
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), (std::vector<std::string>{"a", "b", "link"}));

  // Brain-wide, real.md lies at the top and is not a note. b belongs to its own section elsewhere,
  // not to s through the link.
  auto all = list_all_notes(dir.path());
  ASSERT_TRUE(all);
  auto found = names(*all);
  std::sort(found.begin(), found.end());
  // s links to the section elsewhere: its note is listed once, in its own section.
  EXPECT_EQ(found, (std::vector<std::string>{"a@s", "b@elsewhere", "link@s"}));
}

TEST(ListNotes, TimesFromFrontMatterOrFile) {
  TempDir dir;
  write_file(dir / "s/fm.md", note_with("created: 2024-01-02T00:00:00\nmodified: 2024-01-03T00:00:00"));
  write_file(dir / "s/bad.md", note_with("created: yesterday\nmodified: 1960-01-01T00:00:00"));
  write_file(dir / "s/plain.md", "no block");
  write_file(dir / "s/binary.md", "---\ncreated: 2024-01-02T00:00:00\n---\n\xff");
  timespec times[2] = {{1704067200, 0}, {1704067200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "s/plain.md").c_str(), times, 0), 0);
  auto list = list_notes(dir / "s");
  ASSERT_TRUE(list);
  std::map<std::string, NoteEntry> by;
  for (auto& e : *list) by[e.name] = e;
  // The stored texts decide: created is 2024-01-02 in seconds, and modified is 86400 more, one day
  // later.
  EXPECT_EQ(by["fm"].created, 1704153600u);
  EXPECT_EQ(by["fm"].modified, 1704240000u);
  // A stored time that is present decides even when it gives 0, here for an unparsable word and
  // for a 1960 date. The file times are not used instead.
  EXPECT_EQ(by["bad"].created, 0u);
  EXPECT_EQ(by["bad"].modified, 0u);
  EXPECT_EQ(by["plain"].modified, 1704067200u);
  struct statx stx {};
  ASSERT_EQ(statx(AT_FDCWD, (dir / "s/plain.md").c_str(), 0, STATX_BTIME, &stx), 0);
  // Birth time is expected only when the file system reports it, else 0.
  EXPECT_EQ(by["plain"].created, stx.stx_mask & STATX_BTIME ? static_cast<std::uint64_t>(stx.stx_btime.tv_sec) : 0u);
  // A body that is not valid UTF-8 makes the file unreadable as text, so even the stored created
  // is ignored and both times stay 0.
  EXPECT_EQ(by["binary"].created, 0u);
  EXPECT_EQ(by["binary"].modified, 0u);
}

TEST(ListNotes, BlocksTheReaderRefusesLeaveTheFileTimes) {
  TempDir dir;
  const auto refused = testing::refused_texts();
  timespec times[2] = {{1704067200, 0}, {1704067200, 0}};
  for (size_t i = 0; i < refused.size(); ++i) {
    std::string p = dir / ("s/n" + std::to_string(i) + ".md");
    // Each note has a stored created but also a block the YAML reader refuses. So no front matter
    // is used, and modified falls back to the file's mtime.
    write_file(p, "---\ncreated: 2020-01-01T00:00:00\n" + refused[i].text + "\n---\n\nbody");
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  auto list = list_notes(dir / "s");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), refused.size());
  for (const auto& e : *list) EXPECT_EQ(e.modified, 1704067200u) << e.name;
}

TEST(ListNotes, MissingSectionAndFile) {
  TempDir dir;
  EXPECT_EQ(list_notes(dir / "none").error(), "Section not found: " + dir.path() + "/none");
  write_file(dir / "file", "x");
  // A path that exists but is a file lists as empty rather than failing.
  auto list = list_notes(dir / "file");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST(ListNotes, InvalidUtf8NamesBecomeReplacementCharacters) {
  TempDir dir;
  write_file(dir / "s/caf\xe9.md", "");
  auto list = list_notes(dir / "s");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // The invalid byte becomes U+FFFD, encoded EF BF BD, in both name and filename, so the JSON dump
  // does not throw.
  EXPECT_EQ((*list)[0].name, "caf\xEF\xBF\xBD");
  EXPECT_EQ((*list)[0].filename, "caf\xEF\xBF\xBD.md");
  EXPECT_NO_THROW(serialize_note_entry((*list)[0]).dump());
}

TEST(ListNotes, ContactFieldsInContactSectionsOnly) {
  TempDir dir;
  // The company's YAML tag is dropped, while the number-valued role and last_call come out unset
  // because only text values are taken. imported stays as text.
  const std::string card = note_with(
      "title: Adam Zed\ncompany: !org Acme\nrole: 7\nimported: 2024-03-01\nlast_call: 20240301\n"
      "emails:\n  - label: work\n    value: adam@example.com");
  write_file(dir / "rolodex/z.md", card);
  // Here the first email item is a plain string, so contact_email stays unset even though the
  // second item has a value.
  write_file(dir / "rolodex/b.md", note_with("emails:\n  - plain\n  - {label: x, value: y}"));
  write_file(dir / "journal/z.md", card);
  write_file(dir / "journal/.section.md", "---\ntype: journal\n---");
  write_file(dir / "rolodex-typed/z.md", card);
  write_file(dir / "rolodex-typed/.section.md", "---\ntype: rolodex\n---");

  auto list = list_notes(dir / "rolodex");
  ASSERT_TRUE(list);
  ASSERT_EQ(names(*list), (std::vector<std::string>{"z", "b"}));  // "adam zed" before "b"
  const NoteEntry& z = (*list)[0];
  EXPECT_EQ(z.contact_title, "Adam Zed");
  EXPECT_EQ(z.contact_company, "Acme");
  EXPECT_EQ(z.contact_role, std::nullopt);
  EXPECT_EQ(z.imported, "2024-03-01");
  EXPECT_EQ(z.last_call, std::nullopt);
  EXPECT_EQ(z.contact_email, "adam@example.com");
  EXPECT_EQ((*list)[1].contact_email, std::nullopt);
  auto json = serialize_note_entry(z).dump();
  // Keys follow the fixed order, and role is absent, so contact_email comes straight after
  // company.
  EXPECT_NE(json.find(R"("subfolder":null,"contact_title":"Adam Zed","contact_company":"Acme","contact_email":)"),
            std::string::npos)
      << json;

  // A stored journal type means no contact fields. A stored rolodex type gives them to a folder
  // with another name.
  auto journal = list_notes(dir / "journal");
  ASSERT_TRUE(journal);
  EXPECT_EQ((*journal)[0].contact_title, std::nullopt);
  auto typed = list_notes(dir / "rolodex-typed");
  ASSERT_TRUE(typed);
  EXPECT_EQ((*typed)[0].contact_title, "Adam Zed");
}

// Builds a note directly for the sort tests. filename is the name plus ".md", which is what manual
// order and pins match against.
NoteEntry entry(std::string name, std::uint64_t created = 0, std::uint64_t modified = 0,
                std::optional<std::string> imported = {}, std::optional<std::string> last_call = {},
                std::optional<std::string> title = {}) {
  NoteEntry e;
  e.filename = name + ".md";
  e.name = std::move(name);
  e.created = created;
  e.modified = modified;
  e.imported = std::move(imported);
  e.last_call = std::move(last_call);
  e.contact_title = std::move(title);
  return e;
}

TEST(SortNotesByMode, Table) {
  // Collection order: b, A, a, c, d (titled Zed), Émile; title keys compare as bytes, so é after z.
  const std::vector<NoteEntry> notes = {
      entry("b", 30, 5, "2024-05-01", "2023-02-01"), entry("A", 10, 6, {}, "2024-01-01"),
      entry("a", 0, 6, "2023-01-01"),                entry("c", 20, 1),
      entry("d", 20, 9, {}, {}, "Zed"),              entry("Émile", 5, 2),
  };
  struct Case {
    std::string sort;
    std::vector<std::string> order;
    std::vector<std::string> want;
  };
  // Modes must match exactly, so a different case or trailing spaces fall back to title ascending.
  // A and a share the key "a" and keep collection order. c and d tie at created 20 and keep
  // collection order in both directions. Notes without imported or last_call come last by title
  // either way. In manual order the repeated c.md keeps its first position and gone.md matches
  // nothing.
  const Case cases[] = {
      {"alpha-asc", {}, {"A", "a", "b", "c", "d", "Émile"}},
      {"", {}, {"A", "a", "b", "c", "d", "Émile"}},
      {"Alpha-Desc", {}, {"A", "a", "b", "c", "d", "Émile"}},
      {"alpha-desc ", {}, {"A", "a", "b", "c", "d", "Émile"}},
      {"name-desc", {}, {"Émile", "d", "c", "b", "A", "a"}},
      {"alpha-desc", {}, {"Émile", "d", "c", "b", "A", "a"}},
      {"created-asc", {}, {"a", "Émile", "A", "c", "d", "b"}},
      {"created-desc", {}, {"b", "c", "d", "A", "Émile", "a"}},
      {"modified-asc", {}, {"c", "Émile", "b", "A", "a", "d"}},
      {"modified-desc", {}, {"d", "A", "a", "b", "Émile", "c"}},
      {"imported-asc", {}, {"a", "b", "A", "c", "d", "Émile"}},
      {"imported-desc", {}, {"b", "a", "A", "c", "d", "Émile"}},
      {"lastcall-asc", {}, {"b", "A", "a", "c", "d", "Émile"}},
      {"lastcall-desc", {}, {"A", "b", "a", "c", "d", "Émile"}},
      {"manual", {}, {"A", "a", "b", "c", "d", "Émile"}},
      {"manual", {"c.md", "a.md", "c.md", "gone.md"}, {"c", "a", "A", "b", "d", "Émile"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("sort '" + c.sort + "'");
    auto v = notes;
    SectionMetadata meta;
    meta.sort = c.sort;
    meta.order = c.order;
    sort_notes_by_mode(v, meta);
    EXPECT_EQ(names(v), c.want);
  }
}

TEST(SortNotesByMode, ManualSharesPositionAcrossSubFoldersAndPinsGoFirst) {
  // The two notes named n, in different subfolders, share order position 0 and keep collection
  // order. x is then pinned ahead of them, and the unlisted m comes last.
  std::vector<NoteEntry> v = {entry("x"), entry("n"), entry("m"), entry("n")};
  v[1].subfolder = "one";
  v[3].subfolder = "two";
  SectionMetadata meta;
  meta.sort = "manual";
  meta.order = {"n.md"};
  meta.pinned = {"x.md"};
  sort_notes_by_mode(v, meta);
  sort_notes_pinned_first(v, meta.pinned);
  EXPECT_EQ(names(v), (std::vector<std::string>{"x", "n", "n", "m"}));
  EXPECT_EQ(v[1].subfolder, "one");
  EXPECT_EQ(v[2].subfolder, "two");
}

TEST(ListNotes, PinnedFirstFromSectionFile) {
  TempDir dir;
  for (const char* n : {"c", "a", "d", "b"}) write_file(dir / (std::string("s/") + n + ".md"), "");
  write_file(dir / "s/.section.md", "---\npinned:\n  - d.md\n---");
  auto list = list_notes(dir / "s");
  ASSERT_TRUE(list);
  // Only d is pinned; the rest follow the default title order.
  EXPECT_EQ(names(*list), (std::vector<std::string>{"d", "a", "b", "c"}));
}

TEST(ListAllNotes, NamesAcrossSectionsSortedByName) {
  TempDir dir;
  write_file(dir / "s/a.md", "");
  write_file(dir / "s/sub/b.md", "");
  write_file(dir / "s/.hidden/c.md", "");
  write_file(dir / "s/d.txt", "");
  write_file(dir / "s/.e.md", "");
  write_file(dir / "t/c.md.md", "");
  write_file(dir / "top.md", "");
  write_file(dir / ".git/x.md", "");
  auto all = list_all_notes(dir.path());
  ASSERT_TRUE(all);
  // Hidden folders and files, non-.md files, files at the brain's top and hidden top-level folders
  // are skipped. c.md.md is named c, with all its endings stripped.
  EXPECT_EQ(names(*all), (std::vector<std::string>{"a@s", "b@s", "c@t"}));
  EXPECT_EQ((*all)[2].path, dir.path() + "/t/c.md.md");
  EXPECT_EQ(nlohmann::ordered_json((*all)[0]).dump(), R"({"name":"a","path":")" + dir.path() + R"(/s/a.md","section":"s"})");
  EXPECT_EQ(list_all_notes(dir / "none").error(), "Notes directory not found: " + dir.path() + "/none");
  EXPECT_EQ(list_all_note_paths(dir / "none").error(), "Notes directory not found: " + dir.path() + "/none");
  // Equal names keep the order they were found in; a name that is not UTF-8 is made so.
  write_file(dir / "t/a.md", "");
  write_file(dir / "t/deep/b.md", "");
  write_file(dir / "u/\xff.md", "");
  // Adds a second note named a, a note in a subfolder of t and a non-UTF-8 name, then compares the
  // packed paths with the listing.
  expect_paths_as_listed(dir.path());
}

// Sections that link to each other, and a folder outside linked into two sections: each note
// is listed once, a section's own notes under that section.
TEST(ListAllNotes, EachNoteOnceWhateverLinksToIt) {
  TempDir dir;
  write_file(dir / "brain/a/a1.md", "");
  write_file(dir / "brain/b/b1.md", "");
  write_file(dir / "brain/b/deeper/b2.md", "");
  write_file(dir / "brain/c/c1.md", "");
  write_file(dir / "outside/o.md", "");
  // a and b link to each other, c links into b's subfolder, and a and c both link to outside.
  for (auto [link, target] : {std::pair{"brain/a/to-b", "brain/b"}, {"brain/b/to-a", "brain/a"},
                              {"brain/c/to-deeper", "brain/b/deeper"}, {"brain/a/shared", "outside"},
                              {"brain/c/shared", "outside"}})
    ASSERT_EQ(symlink((dir / target).c_str(), (dir / link).c_str()), 0) << link;
  auto all = list_all_notes(dir / "brain");
  ASSERT_TRUE(all);
  std::map<std::string, int> times;
  for (const auto& item : *all) ++times[item.name];
  EXPECT_EQ(times, (std::map<std::string, int>{{"a1", 1}, {"b1", 1}, {"b2", 1}, {"c1", 1}, {"o", 1}}));
  expect_paths_as_listed(dir / "brain");
  for (const auto& item : *all) {
    if (item.name == "a1" || item.name == "b1") {
      // a1 and b1 are listed under their own sections with their direct paths, not under the
      // section that links to them.
      EXPECT_EQ(item.section, item.name.substr(0, 1)) << item.path;
      EXPECT_EQ(item.path, dir.path() + "/brain/" + item.section + "/" + item.name + ".md");
    }
  }
}

// A save cut short by a crash leaves ".NAME.tmp-XXXXXX" beside the note; listing or writing
// the folder removes it, and nothing else that merely looks like it.
TEST(ListNotes, StaleTemporariesGoWhenTheirFolderIsListedOrWritten) {
  TempDir dir;
  // These names only resemble a temporary: one lacks the leading dot, one has a five-character
  // suffix, one has a dot in place of the dash. All must survive.
  const std::vector<std::string> theirs = {"s/a.md.tmp-Abc123", "s/.a.md.tmp-Abc12", "s/.a.md.tmp.Abc123"};
  write_file(dir / "s/a.md", "a");
  write_file(dir / "s/sub/b.md", "b");
  write_file(dir / "t/c.md", "c");
  for (const auto& p : theirs) write_file(dir / p, "the user's");
  // Real stale temporaries of 1 MiB each: beside a note, in a subfolder, beside the section file,
  // at the brain's top and in another section.
  for (const char* stale : {"s/.a.md.tmp-Abc123", "s/sub/.b.md.tmp-Xyz789", "s/..section.md.tmp-Q1w2e3",
                            "..quillery.tmp-R4t5y6", "t/.c.md.tmp-U7i8o9"})
    write_file(dir / stale, std::string(1 << 20, 'x'));

  auto list = list_notes(dir / "s");
  ASSERT_TRUE(list);
  // Listing s removes the temporaries in s and below it, and lists none of them.
  EXPECT_EQ(names(*list), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(testing::exists(dir / "s/.a.md.tmp-Abc123"));
  EXPECT_FALSE(testing::exists(dir / "s/sub/.b.md.tmp-Xyz789"));
  EXPECT_FALSE(testing::exists(dir / "s/..section.md.tmp-Q1w2e3"));
  for (const auto& p : theirs) EXPECT_TRUE(testing::exists(dir / p)) << p;

  // Listing the sections removes the temporary at the brain's top.
  ASSERT_TRUE(list_sections(dir.path()));
  EXPECT_FALSE(testing::exists(dir / "..quillery.tmp-R4t5y6"));

  // t has not been listed yet, so its temporary remains until a note is written in t. The existing
  // note is left intact.
  EXPECT_TRUE(testing::exists(dir / "t/.c.md.tmp-U7i8o9"));
  ASSERT_TRUE(write_note(dir / "t/d.md", "new note"));
  EXPECT_FALSE(testing::exists(dir / "t/.c.md.tmp-U7i8o9"));
  EXPECT_EQ(testing::read_file(dir / "t/c.md"), "c");
}

}  // namespace
}  // namespace quillery::notes
