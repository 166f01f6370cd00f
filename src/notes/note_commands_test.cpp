/*
 * Tests the single-note commands against real files in temporary folders: weekly names, name
 * checks, reading, writing with and without the text last seen, edits by UTF-16 offsets,
 * moved-note lookup, creation, deletion to the trash, rename, move, file times and kept copies.
 * Each test makes its own TempDir, writes files with the testing helpers, calls one command and
 * checks both the answer and what is left on disk. Refusals are always checked to leave existing
 * files as they were. Written front matter is checked by parsing the file back with
 * split_front_matter and parse_note_timestamp.
 */
#include "notes/note_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include "notes/front_matter.h"
#include "notes/moved_note.h"
#include "testing/temp_dir.h"
#include "testing/yaml_texts.h"

namespace quillery::notes {
namespace {

using testing::TempDir;
using testing::exists;
using testing::make_dirs;
using testing::read_file;
using testing::write_file;

// Sets the private home of every test in this binary (the section tests trash too).
const bool kHomeReady = !testing::test_home().empty();
using testing::test_home;

// True only for a present string of 19 characters, the length of a form like 2024-01-01T00:00:00,
// that parse_note_timestamp reads as a positive value; used where the time written is "now" and so
// cannot be compared exactly.
bool is_timestamp(const std::optional<std::string>& s) { return s && s->size() == 19 && parse_note_timestamp(*s) > 0; }

TEST(WeeklyNoteName, LocalCalendarYearAndIsoWeek) {
  struct Case {
    int y, m, d;
    const char* want;
  };
  // The name keeps the calendar year even where the ISO week belongs to another year: 2024-12-30
  // lies in ISO week 1 and is named "2024-01", while 2027-01-01 lies in week 53 of the year before
  // and is named "2027-53".
  const Case cases[] = {
      {2024, 6, 1, "2024-22"},  {2024, 12, 30, "2024-01"}, {2027, 1, 1, "2027-53"}, {2024, 1, 1, "2024-01"},
      {2021, 1, 3, "2021-53"},  {2020, 12, 31, "2020-53"}, {2026, 3, 9, "2026-11"}, {2023, 1, 1, "2023-52"},
  };
  // The streamed date tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(weekly_note_name(c.y, c.m, c.d), c.want) << c.y << "-" << c.m << "-" << c.d;
}

// Only the nine characters make this check fail; the empty name, a leading dot, spaces and
// non-ASCII letters pass it, and the empty name is refused elsewhere as not a file name.
TEST(InvalidNameChars, Table) {
  for (const char* bad : {"a/b", "a\\b", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b"})
    EXPECT_TRUE(has_invalid_name_chars(bad)) << bad;
  for (const char* ok : {"", " spaced ", ".hidden", "a.b", "ünï", "a-b_c"}) EXPECT_FALSE(has_invalid_name_chars(ok)) << ok;
}

// Errors come back as text: a missing file gives the system message with its error number, and
// bytes that are not UTF-8 give a read error rather than a lossy decode.
TEST(ReadNote, TextOrSystemError) {
  TempDir dir;
  write_file(dir / "a.md", "hello");
  EXPECT_EQ(read_note(dir / "a.md"), "hello");
  EXPECT_EQ(read_note(dir / "none.md").error(), "No such file or directory (os error 2)");
  write_file(dir / "bin.md", "\xff");
  EXPECT_EQ(read_note(dir / "bin.md").error(), "stream did not contain valid UTF-8");
}

// The body "Body\n" and the sent "  Body  \n\n" differ only in white space at their ends, so the
// file stays byte for byte the same: the sent block with title: other is not written and the
// modified time is not renewed.
TEST(WriteNote, SameBodyWritesNothing) {
  TempDir dir;
  const std::string stored = "---\ncreated: 2024-01-01T00:00:00\nmodified: 2024-01-01T00:00:00\n---\n\nBody\n";
  write_file(dir / "a.md", stored);
  ASSERT_TRUE(write_note(dir / "a.md", "---\ntitle: other\n---\n\n  Body  \n\n"));
  EXPECT_EQ(read_file(dir / "a.md"), stored);
}

// The file's byte order mark and CR LF line ends are carried into what write_note writes, and a
// blank line is put between block and body even though the sent text had none.
TEST(WriteNote, KeepsByteOrderMarkLineEndsAndFinalLineFeed) {
  TempDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  write_file(dir / "a.md", bom + "---\r\ntitle: Bom\r\n---\r\n\r\nBody\r\n");
  ASSERT_TRUE(write_note(dir / "a.md", bom + "---\r\ntitle: Bom\r\n---\r\nBody edited\r\nsecond\r\n"));
  const std::string text = read_file(dir / "a.md");
  // Eight bytes: three of the byte order mark and five of "---\r\n".
  ASSERT_EQ(text.substr(0, 8), bom + "---\r\n");
  EXPECT_NE(text.find("\r\ntitle: Bom\r\n"), std::string::npos) << text;
  // 28 is the length of "---\r\n" (5), "\r\n" (2), "Body edited\r\n" (13) and "second\r\n" (8).
  EXPECT_EQ(text.substr(text.size() - 28), "---\r\n\r\nBody edited\r\nsecond\r\n");
  // Every line feed must follow a carriage return; at - 1 is never negative because the file
  // starts with the byte order mark.
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) EXPECT_EQ(text[at - 1], '\r');
  SplitNote split = split_front_matter(text);
  ASSERT_TRUE(split.front_matter);
  EXPECT_EQ(split.front_matter->text("title"), "Bom");
  // A note of line feeds stays one, its final line feed kept.
  write_file(dir / "b.md", "Body\n");
  ASSERT_TRUE(write_note(dir / "b.md", "Body edited\n"));
  const std::string plain = read_file(dir / "b.md");
  EXPECT_EQ(plain.find('\r'), std::string::npos);
  // 17 is "---\n" (4), the blank line (1) and "Body edited\n" (12): a line-feed note gains a block
  // but no carriage return.
  EXPECT_EQ(plain.substr(plain.size() - 17), "---\n\nBody edited\n");
}

// Where the written block comes from: a sent text without a block keeps the stored one, a sent
// valid block replaces it, a block that does not parse stays part of the body, and a missing,
// blockless or non-UTF-8 stored file gets a fresh block with created set to now.
TEST(WriteNote, BlocksTakenReplacedOrKept) {
  struct Case {
    std::string name, stored, content;
    std::optional<std::string> created;  // nullopt: expect now
    std::string extra_line;              // expected line after modified, or empty
    std::string body;
  };
  const std::string old_block = "---\ncreated: 2020-01-01T00:00:00\nmodified: 2020-01-01T00:00:00\ntitle: T\n---\n\nold";
  const Case cases[] = {
      {"no block keeps stored", old_block, "new body", "2020-01-01T00:00:00", "title: T", "new body"},
      {"own block replaces", old_block, "---\ncreated: 2021-05-05T00:00:00\nk: v\n---\nnew", "2021-05-05T00:00:00",
       "k: v", "new"},
      {"block without created", old_block, "---\nk: v\n---\nnew", std::nullopt, "k: v", "new"},
      {"stored note without block", "old", "new", std::nullopt, "", "new"},
      {"broken block is body", old_block, "---\nk: [\n---\nnew", "2020-01-01T00:00:00", "title: T",
       "---\nk: [\n---\nnew"},
      {"new file", "", "fresh", std::nullopt, "", "fresh"},
      {"stored file not UTF-8", "\xff\xfe", "fresh", std::nullopt, "", "fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An empty stored text means no file at all, so the "new file" case has write_note create it.
    if (!c.stored.empty()) write_file(dir / "a.md", c.stored);
    ASSERT_TRUE(write_note(dir / "a.md", c.content));
    std::string text = read_file(dir / "a.md");
    SplitNote s = split_front_matter(text);
    ASSERT_TRUE(s.front_matter) << text;
    EXPECT_EQ(s.body, c.body);
    if (c.created) EXPECT_EQ(s.front_matter->created, c.created);
    else EXPECT_TRUE(is_timestamp(s.front_matter->created));
    EXPECT_TRUE(is_timestamp(s.front_matter->modified));
    // modified is renewed in every case, even where the stored created is kept.
    EXPECT_NE(s.front_matter->modified, "2020-01-01T00:00:00");
    // The whole file is rebuilt in the order written: created, modified, any other keys, the
    // closing line, a blank line and the body, e.g. "---\ncreated: 2020-01-01T00:00:00\nmodified:
    // <now>\ntitle: T\n---\n\nnew body".
    std::string head = "---\ncreated: " + *s.front_matter->created + "\nmodified: " + *s.front_matter->modified;
    std::string want = head + (c.extra_line.empty() ? "" : "\n" + c.extra_line) + "\n---\n\n" + c.body;
    EXPECT_EQ(text, want);
  }
}

TEST(WriteNote, BlocksTheReaderRefusesAreBody) {
  // Each text in refused_texts is tried both as a sent block and as a stored one, so a block the
  // reader refuses is never taken for front matter on either side.
  for (const auto& c : testing::refused_texts()) {
    SCOPED_TRACE(c.name);
    const std::string broken = "---\n" + c.text + "\n---\n";
    TempDir dir;
    // Sent by the page: the broken block is part of the body, the stored block stays.
    write_file(dir / "a.md", "---\ncreated: 2020-01-01T00:00:00\n---\n\nold");
    ASSERT_TRUE(write_note(dir / "a.md", broken + "new"));
    SplitNote sent = split_front_matter(read_file(dir / "a.md"));
    ASSERT_TRUE(sent.front_matter);
    EXPECT_EQ(sent.front_matter->created, "2020-01-01T00:00:00");
    EXPECT_EQ(sent.body, broken + "new");
    // Stored on disk: the note has no block to keep, so it gets a fresh one.
    write_file(dir / "b.md", broken + "old");
    ASSERT_TRUE(write_note(dir / "b.md", "new"));
    SplitNote stored = split_front_matter(read_file(dir / "b.md"));
    ASSERT_TRUE(stored.front_matter);
    EXPECT_TRUE(is_timestamp(stored.front_matter->created));
    EXPECT_EQ(stored.body, "new");
  }
}

// A block of 100,000 keys is still read as front matter and rewritten with every key in order, the
// last one k99999 holding the integer 99999.
TEST(WriteNote, AHundredThousandKeysStayFrontMatter) {
  std::string block = "---\n";
  for (int i = 0; i < 100'000; ++i) block += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  block += "---\n";
  TempDir dir;
  write_file(dir / "a.md", block + "\nold");
  ASSERT_TRUE(write_note(dir / "a.md", block + "\nnew"));
  SplitNote s = split_front_matter(read_file(dir / "a.md"));
  ASSERT_TRUE(s.front_matter);
  EXPECT_EQ(s.body, "new");
  ASSERT_EQ(s.front_matter->extra.size(), 100'000u);
  EXPECT_EQ(s.front_matter->extra.back().first, "k99999");
  EXPECT_EQ(s.front_matter->extra.back().second.as_int(), 99999);
}

// Writing through a symbolic link changes the target's text, leaves the link a link and keeps the
// target's mode 0640.
TEST(WriteNote, WritesThroughLinkAndKeepsMode) {
  TempDir dir;
  write_file(dir / "real.md", "old");
  chmod((dir / "real.md").c_str(), 0640);
  ASSERT_EQ(symlink((dir / "real.md").c_str(), (dir / "link.md").c_str()), 0);
  ASSERT_TRUE(write_note(dir / "link.md", "new"));
  struct stat st;
  ASSERT_EQ(lstat((dir / "link.md").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(read_file(dir / "real.md").ends_with("\n---\n\nnew"));
  ASSERT_EQ(stat((dir / "real.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left behind.
  int entries = 0;
  // void(e) only uses the loop variable; the folder must hold just real.md and link.md.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += (void(e), 1);
  EXPECT_EQ(entries, 2);
}

TEST(WriteNote, ReadOnlyNoteIsRefusedAndKept) {
  // Root can write a 0444 file, so the refusal cannot be seen there.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  write_file(dir / "a.md", "keep");
  chmod((dir / "a.md").c_str(), 0444);
  auto r = write_note(dir / "a.md", "other");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read_file(dir / "a.md"), "keep");
}

// A caller that names the text it last saw: written only over exactly that text, and told the
// file's text afterwards; anything else it has not seen is left as it is.
TEST(WriteNote, WithTheTextLastSeen) {
  // The text the caller last read; each case puts something on disk and saves "Body typed\n"
  // against it.
  const std::string seen = "---\ncreated: 2024-01-01T00:00:00\n---\n\nBody\n";
  struct Case {
    const char* what;
    std::optional<std::string> on_disk;  // none: no file
    bool written;
  };
  // Only the exact text last seen is written over; a missing file, an appended line, one byte in
  // Latin-1 and an empty file are all refused the same way.
  const Case cases[] = {
      {"the file as last seen", seen, true},
      {"a line appended by another program", seen + "outside\n", false},
      {"the file gone", std::nullopt, false},
      {"the file re-saved as Latin-1", "---\ncreated: 2024-01-01T00:00:00\n---\n\nB\xf6" "dy\n", false},
      {"an empty file", "", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string p = dir / "a.md";
    if (c.on_disk) write_file(p, *c.on_disk);
    auto r = write_note(p, "Body typed\n", seen);
    if (c.written) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      // On success the answer is the file as written, with created kept from the block last seen
      // and the new body in place.
      EXPECT_EQ(*r, read_file(p)) << c.what;
      EXPECT_NE(r->find("created: 2024-01-01T00:00:00\n"), std::string::npos) << *r;
      EXPECT_NE(r->find("\nBody typed\n"), std::string::npos) << *r;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), kNoteChangedOutside) << c.what;
      // A refusal leaves the file as it was, and a missing file stays missing rather than being
      // created.
      if (c.on_disk) EXPECT_EQ(read_file(p), *c.on_disk) << c.what;
      else EXPECT_FALSE(exists(p)) << c.what;
    }
  }
}

// Another program wrote the very body being saved: nothing to refuse and nothing to write; the
// answer is the file as it is, so the caller knows it without reading it back.
TEST(WriteNote, TheSameBodyChangedOutsideIsNoConflict) {
  TempDir dir;
  const std::string p = dir / "a.md";
  // Differs from the text last seen, yet its body equals the one sent but for trailing white
  // space; the same-body rule wins over the comparison with the text last seen.
  const std::string theirs = "---\ntags: synced\n---\nBody typed\n";
  write_file(p, theirs);
  auto r = write_note(p, "Body typed\n\n", std::string("---\ncreated: 2024-01-01T00:00:00\n---\n\nBody\n"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, theirs);
  EXPECT_EQ(read_file(p), theirs);
}

// Without the text last seen, callers keep the old contract: a file that is not UTF-8 is
// replaced, and a missing one created.
TEST(WriteNote, WithoutTheTextLastSeenWritesAsBefore) {
  TempDir dir;
  write_file(dir / "latin.md", "B\xf6" "dy\n");
  // No expected text, so the Latin-1 file is written over and the answer is again the file's new
  // text.
  auto r = write_note(dir / "latin.md", "new\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, read_file(dir / "latin.md"));
  ASSERT_TRUE(write_note(dir / "new.md", "fresh\n"));
  EXPECT_NE(read_file(dir / "new.md").find("fresh"), std::string::npos);
}

// The open note renamed or moved by another program is found again by its text; a note that
// two files hold, or whose old path still holds a file, is not taken for moved.
TEST(FindMovedNote, TheOneNoteHoldingTheText) {
  TempDir dir;
  make_dirs(dir / "Work/sub");
  make_dirs(dir / "Home");
  const std::string text = "---\ncreated: 2024-01-01T00:00:00\n---\n\nMoved body\n";
  write_file(dir / "Work/sub/renamed.md", text);
  write_file(dir / "Home/other.md", text + "more");
  write_file(dir / "Home/same size.md", std::string(text.size(), 'x'));
  // The one exact copy is found in a nested folder; a longer file and a file of the same size with
  // other bytes are not taken.
  EXPECT_EQ(find_moved_note(dir.path(), dir / "Work/a.md", text), dir / "Work/sub/renamed.md");
  write_file(dir / "Work/a.md", "back");
  // A file at the old path again means the note was not moved.
  EXPECT_EQ(find_moved_note(dir.path(), dir / "Work/a.md", text), std::nullopt);
  // The old path is cleared so only the two exact copies decide the next case.
  std::filesystem::remove(dir / "Work/a.md");
  write_file(dir / "Home/copy.md", text);
  EXPECT_EQ(find_moved_note(dir.path(), dir / "Work/a.md", text), std::nullopt);
}

// Renamed in its folder and changed since (a line appended, one rewritten): the file beside the
// old path that kept most of the text, unless two did equally.
TEST(FindMovedNote, RenamedThenChangedInItsFolder) {
  TempDir dir;
  make_dirs(dir / "Work");
  const std::string text = "---\ncreated: 2024-01-01T00:00:00\n---\n\nA body long enough to be told apart\nsecond line\n";
  write_file(dir / "Work/unrelated.md", "---\ncreated: 2024-01-01T00:00:00\n---\n\nSomething else entirely, of a size\n");
  // The old text with a line appended lies beside the old path and is chosen over an unrelated
  // file of a similar size.
  write_file(dir / "Work/renamed.md", text + "appended\n");
  EXPECT_EQ(find_moved_note(dir.path(), dir / "Work/a.md", text), dir / "Work/renamed.md");
  write_file(dir / "Work/renamed.md", "---\ncreated: 2024-01-01T00:00:00\n---\n\nA body long enough to be told apart\nsecond LINE\n");
  EXPECT_EQ(find_moved_note(dir.path(), dir / "Work/a.md", text), dir / "Work/renamed.md");
  // A second file holding the same changed text kept as much of the old one, so neither is chosen.
  write_file(dir / "Work/twin.md", read_file(dir / "Work/renamed.md"));
  EXPECT_EQ(find_moved_note(dir.path(), dir / "Work/a.md", text), std::nullopt);
}

TEST(WriteNote, MissingFolderIsSystemError) {
  TempDir dir;
  // The missing folder is not made; the system error comes back.
  auto r = write_note(dir / "nope/a.md", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

// keep_note_copy makes every missing folder on the way, replaces its own copy with the text
// exactly as given, and refuses, with one message, names that climb out, hold a slash, start with
// a dot, lack the .md ending, are empty or are only ".md".
TEST(KeepNoteCopy, MakesTheFolderReplacesItsOwnCopyAndTakesOnlyPlainNames) {
  TempDir dir;
  const std::string folder = dir / "data/quillery/unsaved";
  auto first = keep_note_copy(folder, "Plan 2024-06-01 120000.md", "---\ncreated: x\n---\n\ntyped");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, folder + "/Plan 2024-06-01 120000.md");
  // Written again as the typing goes on: the text exactly as given, no front matter renewed.
  ASSERT_TRUE(keep_note_copy(folder, "Plan 2024-06-01 120000.md", "typed more"));
  EXPECT_EQ(read_file(*first), "typed more");
  for (const char* bad : {"../escape.md", "a/b.md", ".hidden.md", "plain.txt", "", ".md"}) {
    auto refused = keep_note_copy(folder, bad, "x");
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "Invalid characters in name") << bad;
  }
  // "../escape.md" would have landed here beside the copy folder.
  EXPECT_FALSE(exists(dir / "data/quillery/escape.md"));
}

// A new note's file is exactly a block with created and modified equal to now and an empty body
// after the blank line; the record's times are that timestamp as parsed, and it serializes with
// keys in this order and subfolder null.
TEST(CreateNote, GoldenFileAndRecord) {
  TempDir dir;
  auto e = create_note(dir.path(), "My Note");
  ASSERT_TRUE(e) << e.error();
  std::string text = read_file(dir / "My Note.md");
  SplitNote s = split_front_matter(text);
  ASSERT_TRUE(s.front_matter);
  const std::string now = *s.front_matter->created;
  EXPECT_EQ(text, "---\ncreated: " + now + "\nmodified: " + now + "\n---\n\n");
  EXPECT_EQ(e->name, "My Note");
  EXPECT_EQ(e->path, dir.path() + "/My Note.md");
  EXPECT_EQ(e->filename, "My Note.md");
  EXPECT_EQ(e->created, static_cast<std::uint64_t>(parse_note_timestamp(now)));
  EXPECT_EQ(e->modified, e->created);
  EXPECT_EQ(serialize_note_entry(*e).dump(),
            R"({"name":"My Note","path":")" + dir.path() + R"(/My Note.md","filename":"My Note.md","created":)" +
                std::to_string(e->created) + R"(,"modified":)" + std::to_string(e->created) + R"(,"subfolder":null})");
}

TEST(CreateNote, ExistingPathIsRefusedAndKept) {
  TempDir dir;
  write_file(dir / "a.md", "keep me");
  // An existing file is refused and not written over.
  EXPECT_EQ(create_note(dir.path(), "a").error(), "Note already exists");
  EXPECT_EQ(read_file(dir / "a.md"), "keep me");
  // A dangling link counts as taken too: the exclusive create never writes through it.
  ASSERT_EQ(symlink((dir / "target.md").c_str(), (dir / "dangling.md").c_str()), 0);
  EXPECT_EQ(create_note(dir.path(), "dangling").error(), "Note already exists");
  EXPECT_FALSE(exists(dir / "target.md"));
  // A missing section folder is not made; the system error comes back.
  EXPECT_EQ(create_note(dir / "missing", "x").error(), "No such file or directory (os error 2)");
}

TEST(CreateNote, ANameIsOneFileName) {
  TempDir dir;
  make_dirs(dir / "brain/s");
  // Each name that climbs out, holds a slash, starts at the root, is empty or is "." or ".." is
  // refused before anything is made, so nothing appears outside the section.
  for (std::string name : {"../../outside/cn", "a/b", "/abs", "", ".", ".."})
    EXPECT_EQ(create_note(dir / "brain/s", name).error(), "Invalid characters in name") << name;
  EXPECT_FALSE(exists(dir / "outside"));
  // Other characters are used unchanged.
  EXPECT_TRUE(create_note(dir / "brain/s", "a:b ?").has_value());
  EXPECT_TRUE(exists(dir / "brain/s/a:b ?.md"));
  // The section's settings file is never made as a note.
  EXPECT_EQ(create_note(dir / "brain/s", ".section").error(), "The name .section is kept for the section's settings");
  EXPECT_FALSE(exists(dir / "brain/s/.section.md"));
}

TEST(CreateNoteSmart, UntitledNumbering) {
  TempDir dir;
  make_dirs(dir / "work");
  // The first free name wins: plain "Untitled" first, then numbers from 2, never "Untitled 1".
  EXPECT_EQ(create_note_smart(dir / "work")->name, "Untitled");
  EXPECT_EQ(create_note_smart(dir / "work")->name, "Untitled 2");
  auto third = create_note_smart(dir / "work");
  EXPECT_EQ(third->name, "Untitled 3");
  EXPECT_EQ(third->filename, "Untitled 3.md");
  EXPECT_TRUE(exists(dir / "work/Untitled 3.md"));
  EXPECT_FALSE(exists(dir / "work/.section.md"));
  // A section path ending in ".." is refused as a path, not as a name.
  EXPECT_EQ(create_note_smart(dir.path() + "/work/..").error(), "Invalid path");
}

TEST(CreateNoteSmart, WeeklyFolderInAnyCase) {
  TempDir dir;
  make_dirs(dir / "1-Weeks");
  // In a folder named 1-Weeks the new note takes the weekly name of today, numbered from 2 on a
  // clash like Untitled.
  const std::string week = weekly_note_name_today();
  EXPECT_EQ(create_note_smart(dir / "1-Weeks")->name, week);
  EXPECT_EQ(create_note_smart(dir / "1-Weeks")->name, week + " 2");
}

TEST(CreateNoteSmart, ManualOrderGetsTheNewNoteFirst) {
  TempDir dir;
  make_dirs(dir / "s");
  // With manual sort the new note's file name is put first in the order list, which is added when
  // missing.
  write_file(dir / "s/.section.md", "---\nsort: manual\n---");
  ASSERT_TRUE(create_note_smart(dir / "s"));
  EXPECT_EQ(read_file(dir / "s/.section.md"), "---\nsort: manual\norder:\n  - Untitled.md\n---");
  ASSERT_TRUE(create_note_smart(dir / "s"));
  EXPECT_EQ(read_file(dir / "s/.section.md"), "---\nsort: manual\norder:\n  - Untitled 2.md\n  - Untitled.md\n---");

  // Under any other sort the settings file is left exactly as it was.
  write_file(dir / "s/.section.md", "---\nsort: alpha-asc\n---");
  ASSERT_TRUE(create_note_smart(dir / "s"));
  EXPECT_EQ(read_file(dir / "s/.section.md"), "---\nsort: alpha-asc\n---");
}

TEST(DeleteNote, MovesToTrash) {
  TempDir dir;
  write_file(dir / "gone.md", "bye");
  // A deleted note leaves its folder and shows up, with its text, in the Trash files folder under
  // the test home.
  ASSERT_TRUE(delete_note(dir / "gone.md")) << delete_note(dir / "gone.md").error();
  EXPECT_FALSE(exists(dir / "gone.md"));
  EXPECT_TRUE(exists(test_home() + "/data/Trash/files/gone.md"));
  EXPECT_EQ(read_file(test_home() + "/data/Trash/files/gone.md"), "bye");
  // Deleting again finds nothing and says so.
  EXPECT_EQ(delete_note(dir / "gone.md").error(), "Note not found");
}

TEST(DeleteNote, TrashFailureHasPrefix) {
  TempDir dir;
  write_file(dir / "a.md", "x");
  // A file where the Trash folder should be: the Trash cannot take anything.
  const std::string trash = test_home() + "/data/Trash";
  // The Trash folder is set aside and a plain file put in its place, so moving to the trash must
  // fail.
  std::filesystem::create_directories(trash);
  std::filesystem::rename(trash, trash + ".saved");
  write_file(trash, "not a folder");
  auto r = delete_note(dir / "a.md");
  // The real Trash is restored before any ASSERT, since a failed ASSERT returns at once and would
  // leave the trash broken for later tests.
  std::filesystem::remove(trash);
  std::filesystem::rename(trash + ".saved", trash);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Error during a `trash` operation: ")) << r.error();
  // The error carries a cause after the prefix, and the note is not deleted.
  EXPECT_GT(r.error().size(), std::string("Error during a `trash` operation: ").size());
  EXPECT_TRUE(exists(dir / "a.md"));
}

TEST(RenameNote, RenamesInPlace) {
  TempDir dir;
  write_file(dir / "s/sub/old.md", "text");
  // Renamed in its own folder: the record gives the new name, file name and path, no subfolder and
  // a modified time above zero, and the text is unchanged.
  auto e = rename_note(dir / "s/sub/old.md", "new");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->name, "new");
  EXPECT_EQ(e->filename, "new.md");
  EXPECT_EQ(e->path, dir.path() + "/s/sub/new.md");
  EXPECT_EQ(e->subfolder, std::nullopt);
  EXPECT_GT(e->modified, 0u);
  EXPECT_EQ(read_file(dir / "s/sub/new.md"), "text");
  EXPECT_FALSE(exists(dir / "s/sub/old.md"));
}

TEST(RenameNote, Refusals) {
  TempDir dir;
  write_file(dir / "a.md", "a");
  write_file(dir / "b.md", "b");
  // A missing note, a name with a slash or ':', and the empty, "." and ".." names are all refused;
  // unlike create_note, rename refuses ':'.
  EXPECT_EQ(rename_note(dir / "none.md", "x").error(), "Note not found");
  EXPECT_EQ(rename_note(dir / "a.md", "x/y").error(), "Invalid characters in name");
  EXPECT_EQ(rename_note(dir / "a.md", "x:y").error(), "Invalid characters in name");
  for (std::string name : {"", ".", ".."}) EXPECT_EQ(rename_note(dir / "a.md", name).error(), "Invalid characters in name");
  // Renaming onto itself, onto another note or onto a dangling link all count as a name already
  // taken, and neither note changes.
  EXPECT_EQ(rename_note(dir / "a.md", "a").error(), "A note with that name already exists");
  EXPECT_EQ(rename_note(dir / "a.md", "b").error(), "A note with that name already exists");
  EXPECT_EQ(rename_note(dir / "a.md", ".section").error(), "The name .section is kept for the section's settings");
  EXPECT_FALSE(exists(dir / ".section.md"));
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling.md").c_str()), 0);
  EXPECT_EQ(rename_note(dir / "a.md", "dangling").error(), "A note with that name already exists");
  EXPECT_EQ(read_file(dir / "a.md"), "a");
  EXPECT_EQ(read_file(dir / "b.md"), "b");
  // The length 3 keeps the NUL inside the string; the literal alone would stop before it.
  EXPECT_EQ(rename_note(dir / "a.md", std::string("c\0d", 3)).error(), "file name contained an unexpected NUL byte");
}

TEST(MoveNote, MovesKeepingBirthTime) {
  TempDir dir;
  write_file(dir / "from/n.md.md", "text");
  make_dirs(dir / "to");
  auto before = get_file_metadata(dir / "from/n.md.md");
  // The file n.md.md gives the name "n" while the file name keeps both endings.
  auto e = move_note(dir / "from/n.md.md", dir / "to");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->name, "n");
  EXPECT_EQ(e->filename, "n.md.md");
  EXPECT_EQ(e->path, dir.path() + "/to/n.md.md");
  auto after = get_file_metadata(dir / "to/n.md.md");
  // The birth time read before the move equals the one after, so the move keeps the file rather
  // than copying it.
  EXPECT_EQ(before->created, after->created);
  EXPECT_EQ(read_file(dir / "to/n.md.md"), "text");
}

TEST(MoveNote, Refusals) {
  TempDir dir;
  write_file(dir / "from/n.md", "mine");
  write_file(dir / "to/n.md", "theirs");
  // A missing note, a name already in the target, a move into the note's own folder and a missing
  // target folder are refused; a path ending in ".." has no file name to move.
  EXPECT_EQ(move_note(dir / "none.md", dir / "to").error(), "Note not found");
  EXPECT_EQ(move_note(dir / "from/n.md", dir / "to").error(), "A note with that name already exists in the target section");
  EXPECT_EQ(move_note(dir / "from/n.md", dir / "from").error(), "A note with that name already exists in the target section");
  EXPECT_EQ(move_note(dir / "from/n.md", dir / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(move_note(dir.path() + "/from/..", dir / "to").error(), "Invalid filename");
  // After every refusal both notes still hold their text.
  EXPECT_EQ(read_file(dir / "from/n.md"), "mine");
  EXPECT_EQ(read_file(dir / "to/n.md"), "theirs");
}

TEST(GetFileMetadata, TimesOrNulls) {
  TempDir dir;
  write_file(dir / "a.md", "x");
  auto m = get_file_metadata(dir / "a.md");
  ASSERT_TRUE(m);
  // modified is always given; created only where the file system reports a birth time, so it is
  // checked only when present.
  EXPECT_TRUE(is_timestamp(m->modified));
  if (m->created) {
    EXPECT_TRUE(is_timestamp(m->created));
  }
  nlohmann::ordered_json j = *m;
  // created is serialized first.
  EXPECT_EQ(j.begin().key(), "created");

  // A missing file is no error: both times are null.
  auto none = get_file_metadata(dir / "none.md");
  ASSERT_TRUE(none);
  EXPECT_EQ(nlohmann::ordered_json(*none).dump(), R"({"created":null,"modified":null})");
}

// The page computes the same digest over its strings: these two values are in its tests too.
TEST(TextDigest, CountsUtf16CodeUnitsAsThePageDoes) {
  EXPECT_EQ(text_digest(""), "0:811c9dc59747b28c");
  // 15 is the UTF-16 length: "Body caf" (8), é (1), space (1), € (1), space (1), the emoji (2) and
  // the line feed (1).
  EXPECT_EQ(text_digest("Body caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n"), "15:61bc02e3b3b6c963");
  // The digest depends on order, not only on the characters present.
  EXPECT_NE(text_digest("ab"), text_digest("ba"));
}

// A save sent as an edit of the text last seen is written only over exactly that text, and
// answers the written file as an edit of what was asked for.
TEST(WriteNoteEdit, WritesOnlyOverTheTextTheEditWasMadeAgainst) {
  // "é" and the emoji take one and two UTF-16 units: the offsets are the page's.
  const std::string seen = "---\ncreated: 2024-01-01T00:00:00\n---\n\n\xf0\x9f\x98\x80 caf\xc3\xa9 Body\n";
  // The block and blank line are 38 ASCII units (4 + 29 + 4 + 1); the emoji is 2 units and " café
  // " is 6, so the offset lands just before "Body".
  const std::uint64_t at = 38 + 2 + 6;  // after "😀 café ", in UTF-16 units
  // The same place in bytes: the emoji is 4 bytes and " café " is 7, since é takes 2.
  const std::size_t at_byte = 38 + 4 + 7;
  struct Case {
    const char* what;
    std::optional<std::string> on_disk;
    NoteTextEdit edit;
    const char* error;  // nullptr: written
    const char* body;   // the body written
  };
  // "the same body again" turns "Body" into "Body  ", equal but for white space, so nothing is
  // written; offset 39 falls between the emoji's two units.
  const Case cases[] = {
      {"the file as last seen", seen, {text_digest(seen), at, at, "typed "}, nullptr, "\xf0\x9f\x98\x80 caf\xc3\xa9 typed Body\n"},
      {"a stretch replaced", seen, {text_digest(seen), at, at + 4, "Text"}, nullptr, "\xf0\x9f\x98\x80 caf\xc3\xa9 Text\n"},
      {"the same body again", seen, {text_digest(seen), at, at + 4, "Body  "}, nullptr, "\xf0\x9f\x98\x80 caf\xc3\xa9 Body\n"},
      {"a line appended by another program", seen + "outside\n", {text_digest(seen), at, at, "typed "}, kNoteChangedOutside, nullptr},
      {"the same length changed outside", "---\ncreated: 2024-01-01T00:00:00\n---\n\n\xf0\x9f\x98\x80 caf\xc3\xa9 Bodx\n",
       {text_digest(seen), at, at, "typed "}, kNoteChangedOutside, nullptr},
      {"the file gone", std::nullopt, {text_digest(seen), at, at, "typed "}, kNoteChangedOutside, nullptr},
      {"the file re-saved as Latin-1", "B\xf6" "dy\n", {text_digest(seen), 0, 0, "typed "}, kNoteChangedOutside, nullptr},
      {"an offset inside the emoji", seen, {text_digest(seen), 39, 39, "x"}, "Invalid edit", nullptr},
      {"an offset past the end", seen, {text_digest(seen), at, 1000, "x"}, "Invalid edit", nullptr},
      {"a stretch that ends before it starts", seen, {text_digest(seen), at + 2, at, "x"}, "Invalid edit", nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string p = dir / "a.md";
    if (c.on_disk) write_file(p, *c.on_disk);
    auto r = write_note_edit(p, c.edit);
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
      if (c.on_disk) EXPECT_EQ(read_file(p), *c.on_disk) << c.what;
      else EXPECT_FALSE(exists(p)) << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    const std::string file = read_file(p);
    EXPECT_EQ(split_front_matter(file).body, c.body) << c.what << ": " << file;
    EXPECT_NE(file.find("created: 2024-01-01T00:00:00\n"), std::string::npos) << c.what << ": " << file;
    EXPECT_EQ(r->digest, text_digest(file)) << c.what;
    // The content asked for with the answer's stretch in its place is the file.
    std::string asked = seen;
    // Edits all start at or after at, in ASCII text, so units past at equal bytes past at_byte.
    asked.replace(at_byte + (c.edit.from - at), c.edit.to - c.edit.from, c.edit.text);
    // Only the white-space-only case leaves the file exactly as last seen.
    if (file == seen) {
      // Nothing written: the answer takes back the white space asked for.
      EXPECT_EQ(r->from, at + 4) << c.what;
      EXPECT_EQ(r->to, at + 6) << c.what;
      EXPECT_EQ(r->text, "") << c.what;
    } else {
      // Only the front matter's times differ; it is ASCII, so units are bytes there.
      ASSERT_LT(r->to, 38u) << c.what;
      EXPECT_EQ(asked.substr(0, r->from) + r->text + asked.substr(r->to), file) << c.what;
    }
  }
}

}  // namespace
}  // namespace quillery::notes
