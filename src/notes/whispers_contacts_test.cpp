/*
 * Checks whisper listing against files in a temporary folder. It covers which names match a note,
 * how the character is cut out and sorted, what counts as generated text, and the errors for paths
 * without a parent or a file name. It also checks contact cards: which front matter fields come
 * through, the forms a birthday takes, and which notes count as contacts by their folder's name or
 * section type.
 */
#include <gtest/gtest.h>

#include "notes/contacts.h"
#include "testing/temp_dir.h"
#include "notes/whispers.h"

namespace quillery::notes {
namespace {

using testing::TempDir;
using testing::make_dirs;
using testing::write_file;

std::vector<std::string> characters(const std::vector<WhisperEntry>& v) {
  std::vector<std::string> out;
  for (const auto& w : v) out.push_back(w.character);
  return out;
}

TEST(ListWhispers, NameRule) {
  TempDir dir;
  // A name must start with "x." and end in ".md" with something between, so "y.a.md", "x.md" and
  // "x..md" do not match.
  for (const char* n : {"x.a.md", "x.b.c.md", "y.a.md", "x.md", "x..md", "x.B.md", "x.y.q.md"})
    write_file(dir / (std::string("s/.whispers/") + n), "");
  make_dirs(dir / "s/.whispers/x.dir.md");
  auto list = list_whispers(dir / "s/x.md");
  ASSERT_TRUE(list);
  // Byte order puts "B" before lower case, and a folder with a matching name is listed too.
  EXPECT_EQ(characters(*list), (std::vector<std::string>{"B", "a", "b.c", "dir", "y.q"}));
  EXPECT_EQ((*list)[1].path, dir.path() + "/s/.whispers/x.a.md");

  // For note x.y.md the prefix is "x.y.", so only x.y.q.md matches, with character q.
  auto for_xy = list_whispers(dir / "s/x.y.md");
  ASSERT_TRUE(for_xy);
  EXPECT_EQ(characters(*for_xy), (std::vector<std::string>{"q"}));
}

TEST(ListWhispers, GeneratedText) {
  TempDir dir;
  write_file(dir / "s/.whispers/n.bare.md", "---\ngenerated: 2024-05-01 10:00\n---\ntext");
  write_file(dir / "s/.whispers/n.quoted.md", "---\ngenerated: \"2024\"\n---\ntext");
  // An unquoted number is not text and gives no value.
  write_file(dir / "s/.whispers/n.number.md", "---\ngenerated: 2024\n---\ntext");
  write_file(dir / "s/.whispers/n.none.md", "no block");
  // A tagged scalar gives its text without the tag.
  write_file(dir / "s/.whispers/n.tagged.md", "---\ngenerated: !when later\n---\n");
  auto list = list_whispers(dir / "s/n.md");
  ASSERT_TRUE(list);
  std::map<std::string, std::optional<std::string>> got;
  for (const auto& w : *list) got[w.character] = w.generated;
  EXPECT_EQ(got["bare"], "2024-05-01 10:00");
  EXPECT_EQ(got["quoted"], "2024");
  EXPECT_EQ(got["number"], std::nullopt);
  EXPECT_EQ(got["none"], std::nullopt);
  EXPECT_EQ(got["tagged"], "later");
  // Sorted by character, bare comes first.
  EXPECT_EQ(nlohmann::ordered_json(list->front()).dump(),
            R"({"character":"bare","path":")" + dir.path() + R"(/s/.whispers/n.bare.md","generated":"2024-05-01 10:00"})");
}

TEST(ListWhispers, EdgesAndErrors) {
  TempDir dir;
  auto none = list_whispers(dir / "n.md");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The root and the empty path have no parent folder.
  EXPECT_EQ(list_whispers("/").error(), "Invalid note path");
  EXPECT_EQ(list_whispers("").error(), "Invalid note path");
  // a/.. has a parent but no file name.
  EXPECT_EQ(list_whispers(dir.path() + "/a/..").error(), "Invalid note filename");
  // A file named .whispers is not a folder, so the note has no whispers.
  write_file(dir / "f/.whispers", "a file");
  EXPECT_TRUE(list_whispers(dir / "f/n.md")->empty());
}

TEST(ContactCard, FromContactNote) {
  TempDir dir;
  write_file(dir / "rolodex/ann.md",
             "---\ntitle: Ann\nemails:\n  - label: work\n    value: ann@example.com\n  - plain\n"
             "phones:\n  - label: cell\n    value: 5551234\n  - label: home\n    value: \"555 1234\"\n"
             "birthday: 1990\nsocial: not a list\n---\nbody");
  // Only entries with a label and a text value come through, so "plain" and the numeric phone are
  // dropped. The birthday 1990 becomes the text "1990", and a social value that is not a list
  // gives [].
  auto card = get_contact_data(dir / "rolodex/ann.md");
  ASSERT_TRUE(card);
  ASSERT_TRUE(*card);
  EXPECT_EQ(nlohmann::ordered_json(**card).dump(),
            R"({"title":"Ann","company":null,"role":null,"emails":[{"label":"work","value":"ann@example.com"}],)"
            R"("phones":[{"label":"home","value":"555 1234"}],"birthday":"1990","addresses":[],"social":[]})");
}

TEST(ContactCard, BirthdayForms) {
  // An empty birthday reads as the text "null", a list as its YAML text, and a tag is dropped.
  // Only a missing key gives no value.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"birthday: 1990-05-01", "1990-05-01"}, {"birthday: \"x\"", "x"},       {"birthday: 1990", "1990"},
      {"birthday:", "null"},                  {"birthday: [a, b]", "- a\n- b"}, {"title: t", std::nullopt},
      {"birthday: !d 1990", "1990"},
  };
  for (const auto& [yaml, want] : cases) {
    SplitNote s = split_front_matter("---\n" + yaml + "\n---\n");
    ASSERT_TRUE(s.front_matter) << yaml;
    EXPECT_EQ(contact_card_from(*s.front_matter).birthday, want) << yaml;
  }
}

TEST(ContactCard, WhoIsAContact) {
  TempDir dir;
  const std::string note = "---\ntitle: T\n---\n";
  write_file(dir / "rolodex/a.md", note);
  write_file(dir / "rolodex/sub/b.md", note);
  write_file(dir / "rolodex/bare.md", "no front matter");
  write_file(dir / "rolodex/only_times.md", "---\ncreated: 2024-01-01T00:00:00\nmodified: 2024-01-01T00:00:00\n---\n");
  write_file(dir / "people/a.md", note);
  write_file(dir / "people/.section.md", "---\ntype: rolodex\n---");
  write_file(dir / "plain/a.md", note);
  write_file(dir / "journal/rolodex/a.md", note);
  write_file(dir / "rolodex2/rolodex/.section.md", "---\ntype: journal\n---");
  write_file(dir / "rolodex2/rolodex/a.md", note);

  EXPECT_TRUE(*get_contact_data(dir / "rolodex/a.md"));
  // Only notes directly in the folder count, not those in its subfolders.
  EXPECT_FALSE(*get_contact_data(dir / "rolodex/sub/b.md"));
  EXPECT_FALSE(*get_contact_data(dir / "rolodex/bare.md"));
  // Front matter holding only times still makes a card, with every field empty.
  auto times_only = *get_contact_data(dir / "rolodex/only_times.md");
  ASSERT_TRUE(times_only);
  EXPECT_EQ(nlohmann::ordered_json(*times_only).dump(),
            R"({"title":null,"company":null,"role":null,"emails":[],"phones":[],"birthday":null,"addresses":[],"social":[]})");
  // A section typed rolodex counts whatever its name.
  EXPECT_TRUE(*get_contact_data(dir / "people/a.md"));
  EXPECT_FALSE(*get_contact_data(dir / "plain/a.md"));
  // A folder named rolodex counts even inside another section.
  EXPECT_TRUE(*get_contact_data(dir / "journal/rolodex/a.md"));
  // The folder's name counts even when its type says journal.
  EXPECT_TRUE(*get_contact_data(dir / "rolodex2/rolodex/a.md"));
  EXPECT_EQ(get_contact_data(dir / "rolodex/missing.md").error(), "No such file or directory (os error 2)");
  // The root has no parent folder.
  EXPECT_EQ(get_contact_data("/").error(), "No parent directory");
}

}  // namespace
}  // namespace quillery::notes
