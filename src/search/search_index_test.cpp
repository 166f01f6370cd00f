#include "search/search_index.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <tuple>

#include "platform/process.h"
#include "search/index_watcher.h"
#include "testing/temp_brain.h"

namespace quillery::search {
namespace {

namespace fs = std::filesystem;
using Row = std::tuple<std::string, std::string, std::string>;  // path, filename, section

class SearchIndexTest : public testing::TempBrain {
 protected:
  std::shared_ptr<SearchState> open() {
    auto s = open_search_state(index, notes);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : nullptr;
  }

  // The stored documents, read beside the application's own connections.
  std::vector<Row> rows(const SearchState& s) {
    auto db = Database::open(s.index_path, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db) << db.error();
    auto st = db->prepare("SELECT path, filename, section FROM documents ORDER BY path");
    EXPECT_TRUE(st) << st.error();
    std::vector<Row> out;
    while (st->step().value_or(false))
      out.emplace_back(std::string(st->text(0)), std::string(st->text(1)), std::string(st->text(2)));
    return out;
  }
};

TEST_F(SearchIndexTest, StartupRebuildIndexesTheBrainsNotes) {
  note("ideas.md", "budget ideas");
  note("Projects/2024/plan.md", "plan");
  note("Projects/.section.md", "---\ncolor: red\n---\n");
  note(".whispers/w.md", "hidden");
  note(".git/x.md", "hidden");
  note("Notes.MD", "wrong extension");
  note("notes.markdown", "wrong extension");
  note("archive.md/inside.md", "a folder named like a note is walked");
  note("bad.md", std::string("caf\xe9", 4));
  note("\xff/odd.md", "folder name not UTF-8");
  fs::create_directory_symlink("..", notes + "/Projects/loop");  // a cycle back to the root
  fs::create_directory_symlink(notes + "/Projects/2024", notes + "/Alias");

  auto s = open();
  ASSERT_TRUE(s);
  auto got = rows(*s);
  // The plan's folder is reached twice (itself and through the alias): it is walked once,
  // under whichever path the file system lists first.
  auto plans = std::erase_if(got, [](const Row& r) { return std::get<1>(r) == "plan"; });
  EXPECT_EQ(plans, 1u);
  std::vector<Row> expected = {
      {notes + "/Projects/.section.md", ".section", "Projects"},
      {notes + "/archive.md/inside.md", "inside", "archive.md"},
      {notes + "/ideas.md", "ideas", "ideas.md"},
      {notes + "/\xEF\xBF\xBD/odd.md", "odd", ""},
  };
  EXPECT_EQ(got, expected);
}

TEST_F(SearchIndexTest, MissingNotesFolderGivesAnEmptyIndex) {
  fs::remove_all(notes);
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_TRUE(rows(*s).empty());
}

TEST_F(SearchIndexTest, EveryStartEmptiesTheIndexFirst) {
  std::string old = note("old.md", "x");
  { ASSERT_TRUE(open()); }  // the lock goes with the state
  fs::remove(old);
  note("new.md", "y");
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(rows(*s), (std::vector<Row>{{notes + "/new.md", "new", "new.md"}}));
}

TEST_F(SearchIndexTest, SecondOpenInTheSameProcessFailsOnTheLock) {
  auto first = open();
  ASSERT_TRUE(first);
  auto second = open_search_state(index, notes);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().starts_with("Failed to create search index: another running instance"))
      << second.error();
}

// Runs in the child process started by the next test.
TEST(SearchIndexLockChild, OpensTheIndex) {
  const char* dir = std::getenv("QUILLERY_TEST_LOCK_INDEX");
  if (!dir) GTEST_SKIP() << "runs only as the child of SecondProcessFailsOnTheLock";
  auto s = open_search_state(dir, std::string(dir) + "/no-notes");
  std::cout << "CHILD:" << (s ? "opened" : s.error()) << "\n";
}

TEST_F(SearchIndexTest, SecondProcessFailsOnTheLock) {
  auto first = open();
  ASSERT_TRUE(first);
  platform::ProcessOptions child;
  child.env = {{"QUILLERY_TEST_LOCK_INDEX", index}};
  child.timeout = std::chrono::seconds(30);
  auto out = platform::run_process({"/proc/self/exe", "--gtest_filter=SearchIndexLockChild.*"}, child);
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(out->stdout_bytes.find("CHILD:Failed to create search index: another running instance"),
            std::string::npos)
      << out->stdout_bytes;

  first.reset();  // released: the next process gets it
  out = platform::run_process({"/proc/self/exe", "--gtest_filter=SearchIndexLockChild.*"}, child);
  ASSERT_TRUE(out) << out.error();
  EXPECT_NE(out->stdout_bytes.find("CHILD:opened"), std::string::npos) << out->stdout_bytes;
}

TEST_F(SearchIndexTest, ForeignOrDamagedIndexAndUncreatableFolderFail) {
  fs::create_directories(index);
  {
    auto db = Database::open(index + "/index.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db && db->exec("CREATE TABLE other(x)"));
  }
  auto r = open_search_state(index, notes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create search index: the index in " + index +
                           "/index.sqlite3 has a different schema");

  std::ofstream(index + "/index.sqlite3", std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
  r = open_search_state(index, notes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create search index: file is not a database");

  std::ofstream(base + "/file") << "x";
  r = open_search_state(base + "/file/index", notes);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to create search index: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with("(os error 20)")) << r.error();
}

TEST_F(SearchIndexTest, NotePathsBeyondPathMaxAreIndexedAndDeleted) {
  std::string deep = notes;
  int dir = ::open(notes.c_str(), O_RDONLY | O_DIRECTORY);
  std::string name(250, 'n');
  while (deep.size() < PATH_MAX + 500) {
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
    int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(dir);
    dir = next;
    deep += "/" + name;
  }
  int f = ::openat(dir, "deep.md", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(f, "deep", 4), 4);
  ::close(f);

  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(rows(*s), (std::vector<Row>{{deep + "/deep.md", "deep", name}}));

  // The watcher's path: re-read by path, then removed.
  reindex_note(*s, deep + "/deep.md", notes);
  EXPECT_EQ(rows(*s).size(), 1u);
  ASSERT_EQ(::unlinkat(dir, "deep.md", 0), 0);
  ::close(dir);
  reindex_note(*s, deep + "/deep.md", notes);
  EXPECT_TRUE(rows(*s).empty());
}

TEST(SearchDocumentTest, FieldsFromThePath) {
  struct Case {
    std::string path, root, filename, section;
  } cases[] = {
      {"/b/ideas.md", "/b", "ideas", "ideas.md"},
      {"/b/Projects/2024/plan.md", "/b", "plan", "Projects"},
      {"/b/Projects/.section.md", "/b", ".section", "Projects"},
      {"/b/Weekly review.md", "/b/", "Weekly review", "Weekly review.md"},
      {"/bc/x.md", "/b", "x", ""},  // not below the root, component by component
      {"/elsewhere/x.md", "/b", "x", ""},
      {"/b/\xff.md", "/b", "", ""},
  };
  for (const auto& c : cases) {
    auto d = make_document(c.path, c.root, "text");
    EXPECT_EQ(d.filename, c.filename) << c.path;
    EXPECT_EQ(d.section, c.section) << c.path;
    EXPECT_EQ(d.content, "text");
  }
  EXPECT_EQ(make_document("/b/\xff.md", "/b", "").path, "/b/\xEF\xBF\xBD.md");
}

}  // namespace
}  // namespace quillery::search
