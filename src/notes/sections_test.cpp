/*
 * Checks the section commands against real folders in a temporary directory. It covers how listing
 * finds and orders sections, what create, rename and delete refuse and in which order, and how the
 * preference calls read and rewrite a folder's .section.md. Expected JSON and file texts are
 * compared byte for byte, so they also fix the key order and the metadata writer's layout.
 */
#include "notes/sections.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "notes/section_metadata.h"
#include "testing/temp_dir.h"
#include "testing/yaml_texts.h"

namespace quillery::notes {
namespace {

using testing::TempDir;
using testing::exists;
using testing::make_dirs;
using testing::read_file;
using testing::write_file;

// Keeps only the folder names, so that orders can be compared.
std::vector<std::string> names(const std::vector<SectionEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.name);
  return out;
}

TEST(ListSections, ByNameOrSavedOrder) {
  TempDir dir;
  // In byte order these five names are 10-x, 2-y, A, a, b.
  for (const char* n : {"b", "A", "a", "10-x", "2-y"}) make_dirs(dir / n);
  auto list = list_sections(dir.path());
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), (std::vector<std::string>{"10-x", "2-y", "A", "a", "b"}));

  // "x" names no folder and the second "b" repeats. The result is b, a, then the three unlisted
  // sections by name.
  ASSERT_TRUE(save_section_order(dir.path(), {"b", "x", "a", "b"}));
  list = list_sections(dir.path());
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), (std::vector<std::string>{"b", "a", "10-x", "2-y", "A"}));

  // An empty order is still written, as an empty list, and it reads back as name order.
  ASSERT_TRUE(save_section_order(dir.path(), {}));
  EXPECT_EQ(read_file(dir / ".quillery"), "{\n  \"sectionOrder\": []\n}");
  EXPECT_EQ(names(*list_sections(dir.path())), (std::vector<std::string>{"10-x", "2-y", "A", "a", "b"}));
}

TEST(ListSections, WhatCountsAsASection) {
  TempDir dir;
  // Dot folders and plain files are left out, while a link to a folder counts as a section.
  make_dirs(dir / ".git");
  make_dirs(dir / ".whispers");
  write_file(dir / "note.md", "");
  make_dirs(dir / "elsewhere/real");
  make_dirs(dir / "rolodex");
  write_file(dir / "typed/.section.md", "---\ntitle: \"Typed\"\ncolor: \"#e8a849\"\ntype: journal\n---");
  ASSERT_EQ(symlink((dir / "elsewhere/real").c_str(), (dir / "linked").c_str()), 0);
  auto list = list_sections(dir.path());
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), (std::vector<std::string>{"elsewhere", "linked", "rolodex", "typed"}));
  // A folder without .section.md gives null for each optional field.
  EXPECT_EQ(nlohmann::ordered_json((*list)[2]).dump(),
            R"({"name":"rolodex","path":")" + dir.path() + R"(/rolodex","title":null,"color":null,"section_type":null})");
  EXPECT_EQ(nlohmann::ordered_json((*list)[3]).dump(), R"({"name":"typed","path":")" + dir.path() +
                                                          R"(/typed","title":"Typed","color":"#e8a849","section_type":"journal"})");
  // The error names the missing path.
  EXPECT_EQ(list_sections(dir / "none").error(), "Notes directory not found: " + dir.path() + "/none");
}

TEST(ListSections, SectionFilesTheReaderRefusesGiveTheEmptyRecord) {
  TempDir dir;
  const auto refused = testing::refused_texts();
  // One section per refused text, each with a valid title line before it.
  for (size_t i = 0; i < refused.size(); ++i)
    write_file(dir / ("s" + std::to_string(i) + "/.section.md"), "---\ntitle: \"T\"\n" + refused[i].text + "\n---");
  auto list = list_sections(dir.path());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), refused.size());
  for (const auto& e : *list) {
    // The title is dropped too: a refused block yields the empty record.
    EXPECT_EQ(e.title, std::nullopt) << e.name;
    // An empty record has an empty sort, unlike a file that only lacks the sort key.
    EXPECT_EQ(read_section_metadata(e.path).sort, "") << e.name;
  }
}

TEST(CreateSection, CreatesFolderOnly) {
  TempDir dir;
  auto e = create_section(dir.path(), "Work");
  ASSERT_TRUE(e);
  EXPECT_EQ(nlohmann::ordered_json(*e).dump(),
            R"({"name":"Work","path":")" + dir.path() + R"(/Work","title":null,"color":null,"section_type":null})");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Work"));
  // Creating a section writes neither the folder's metadata nor the saved order.
  EXPECT_FALSE(exists(dir / "Work/.section.md"));
  EXPECT_FALSE(exists(dir / ".quillery"));

  // A dot name can be created but is never listed.
  ASSERT_TRUE(create_section(dir.path(), ".hidden"));
  EXPECT_EQ(names(*list_sections(dir.path())), (std::vector<std::string>{"Work"}));
}

TEST(CreateSection, Refusals) {
  TempDir dir;
  write_file(dir / "file", "");
  // For a dangling link exists() finds nothing, and mkdir then fails with EEXIST.
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  // A slash or a colon is refused before any lookup, and an existing file counts as taken.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b", "Invalid characters in name"}, {"a:b", "Invalid characters in name"},
      {"file", "Section already exists"},    {"", "Section already exists"},
      {"dangling", "Section already exists"},
      // A name never reaches beside or above the brain.
      {".", "Section already exists"},     {"..", "Section already exists"},
  };
  for (const auto& [name, err] : cases) EXPECT_EQ(create_section(dir.path(), name).error(), err) << name;
  // When the vault is missing, mkdir's own error text comes back.
  EXPECT_EQ(create_section(dir / "missing", "x").error(), "No such file or directory (os error 2)");
}

TEST(RenameSection, SetsTitleKeepingTheRest) {
  TempDir dir;
  // The rewrite keeps the other keys, engine among them, and places title first.
  write_file(dir / "s/.section.md", "---\nsort: manual\norder:\n  - b.md\ntype: rolodex\nengine: 1\n---");
  auto e = rename_section(dir / "s", "Shown");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->name, "s");
  EXPECT_EQ(e->title, "Shown");
  EXPECT_EQ(e->section_type, "rolodex");
  EXPECT_EQ(read_file(dir / "s/.section.md"),
            "---\ntitle: \"Shown\"\nsort: manual\norder:\n  - b.md\ntype: rolodex\nengine: 1\n---");
  // Renaming leaves the folder where it was.
  EXPECT_TRUE(exists(dir / "s"));
}

TEST(RenameAndDeleteSection, ChecksInOrder) {
  TempDir dir;
  make_dirs(dir / "1-Weeks");
  make_dirs(dir / "1-TODO");
  make_dirs(dir / "x");
  // A missing path reports "not found" for both commands.
  EXPECT_EQ(rename_section(dir / "none", "t").error(), "Section not found");
  EXPECT_EQ(delete_section(dir / "none").error(), "Section not found");
  // x/.. exists but has no final name.
  EXPECT_EQ(rename_section(dir.path() + "/x/..", "t").error(), "Invalid path");
  EXPECT_EQ(delete_section(dir.path() + "/x/..").error(), "Invalid path");
  // Folder names are matched ignoring case.
  EXPECT_EQ(rename_section(dir / "1-Weeks", "t").error(), "This section cannot be renamed");
  EXPECT_EQ(delete_section(dir / "1-TODO").error(), "This section cannot be deleted");
  // The refused rename wrote no metadata.
  EXPECT_FALSE(exists(dir / "1-Weeks/.section.md"));
  EXPECT_TRUE(is_protected_section("1-ToDo"));
  // Names are not trimmed, so a trailing space makes another name.
  EXPECT_FALSE(is_protected_section("1-todo "));
}

TEST(DeleteSection, MovesFolderWithContentsToTrash) {
  TempDir dir;
  write_file(dir / "old-stuff/a.md", "a");
  write_file(dir / "old-stuff/sub/b.md", "b");
  ASSERT_TRUE(delete_section(dir / "old-stuff"));
  EXPECT_FALSE(exists(dir / "old-stuff"));
  // The trash sits under the test home's data folder and keeps the inner layout.
  EXPECT_EQ(read_file(testing::test_home() + "/data/Trash/files/old-stuff/sub/b.md"), "b");
}

TEST(Preferences, GettersAndSetters) {
  TempDir dir;
  make_dirs(dir / "s");
  // A folder without metadata reads an empty sort and no last note.
  EXPECT_EQ(get_sort_preference(dir / "s"), "");
  EXPECT_EQ(get_last_note(dir / "s"), std::nullopt);

  ASSERT_TRUE(set_sort_preference(dir / "s", "alpha-asc"));
  // Setting alpha-asc leaves no sort key in the file.
  EXPECT_EQ(read_file(dir / "s/.section.md"), "---\n---");
  ASSERT_TRUE(set_sort_preference(dir / "s", "created-desc"));
  EXPECT_EQ(get_sort_preference(dir / "s"), "created-desc");

  ASSERT_TRUE(set_section_metadata(dir / "s", "Title", "#fff"));
  // Title and color are written before sort.
  EXPECT_EQ(read_file(dir / "s/.section.md"), "---\ntitle: \"Title\"\ncolor: \"#fff\"\nsort: created-desc\n---");
  ASSERT_TRUE(set_section_metadata(dir / "s", std::nullopt, std::nullopt));
  EXPECT_EQ(read_file(dir / "s/.section.md"), "---\nsort: created-desc\n---");

  ASSERT_TRUE(set_last_note(dir / "s", "/b/s/n.md"));
  EXPECT_EQ(get_last_note(dir / "s"), "/b/s/n.md");
  // The same note again writes nothing: a foreign edit in between stays.
  write_file(dir / "s/.section.md", "---\nlast_note: \"/b/s/n.md\"\n# kept\n---");
  ASSERT_TRUE(set_last_note(dir / "s", "/b/s/n.md"));
  EXPECT_EQ(read_file(dir / "s/.section.md"), "---\nlast_note: \"/b/s/n.md\"\n# kept\n---");

  // A missing folder reads as empty but fails to write, with the system's error text.
  EXPECT_EQ(get_sort_preference(dir / "none"), "");
  EXPECT_EQ(set_sort_preference(dir / "none", "x").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(set_last_note(dir / "none", "x").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(get_vault_path(dir.path()), dir.path());
}

TEST(Preferences, FileWithoutSortKeyReadsDefault) {
  TempDir dir;
  write_file(dir / "s/.section.md", "---\ntitle: \"T\"\n---");
  // A file without a sort key reads alpha-asc, while no file at all reads empty.
  EXPECT_EQ(get_sort_preference(dir / "s"), "alpha-asc");
}

}  // namespace
}  // namespace quillery::notes
