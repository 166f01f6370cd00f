#include "search/search_index.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <random>
#include <thread>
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
  // A section's settings file is no note.
  std::vector<Row> expected = {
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

TEST_F(SearchIndexTest, NotesDeletedWhileClosedAreGoneAtTheNextStart) {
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

TEST_F(SearchIndexTest, IndexesThatCannotBeKeptAreRebuilt) {
  note("kept.md", "kept");
  std::string file = index + "/" + index_file_name(notes);
  auto expect_rebuilt = [&](const char* why) {
    auto s = open();
    ASSERT_TRUE(s) << why;
    EXPECT_TRUE(s->opening.rebuilt) << why;
    EXPECT_EQ(rows(*s), (std::vector<Row>{{notes + "/kept.md", "kept", "kept.md"}})) << why;
  };
  expect_rebuilt("no index yet");
  { ASSERT_TRUE(open()); }  // kept and current: not rebuilt (checked by the next test)

  fs::remove(file);
  {
    auto db = Database::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db && db->exec("CREATE TABLE other(x); PRAGMA user_version = 1;"));
  }
  expect_rebuilt("another schema");

  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
  expect_rebuilt("not a database");

  {
    // A page of the table overwritten: found damaged while bringing the index up to date.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
    f << std::string(4096, '\x5a');
  }
  note("kept.md", "kept again");  // forces a read of the damaged part
  {
    auto s = open();
    ASSERT_TRUE(s);
    EXPECT_EQ(rows(*s), (std::vector<Row>{{notes + "/kept.md", "kept", "kept.md"}}));
  }

  // Built for another notes folder that happens to get this file.
  std::string other = base + "/other";
  fs::create_directories(other);
  std::ofstream(other + "/stranger.md") << "stranger";
  { ASSERT_TRUE(open_search_state(base + "/other-index", other)); }
  fs::copy_file(base + "/other-index/" + index_file_name(other), file, fs::copy_options::overwrite_existing);
  fs::remove(file + "-wal");
  fs::remove(file + "-shm");
  expect_rebuilt("built for another folder");

  std::ofstream(base + "/file") << "x";
  auto r = open_search_state(base + "/file/index", notes);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to create search index: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with("(os error 20)")) << r.error();
}

// Sets a file's modification time back to what it was before an edit, as `touch -r` does.
void restore_mtime(const std::string& p, const struct stat& before) {
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Waits out the moment in which a change could leave a file's stat unchanged.
void let_stamps_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

TEST_F(SearchIndexTest, KeptIndexReadsOnlyWhatChanged) {
  for (int i = 0; i < 20; ++i) note("S/n" + std::to_string(i) + ".md", "note number " + std::to_string(i));
  std::string edited = notes + "/S/n3.md";
  let_stamps_settle();
  { ASSERT_TRUE(open()); }
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->opening.rebuilt);
  EXPECT_EQ(s->opening.read, 0u);
  EXPECT_EQ(s->opening.deleted, 0u);
  s.reset();

  // Same size, modification time set back: only the change time tells.
  struct stat before{};
  ASSERT_EQ(::stat(edited.c_str(), &before), 0);
  note("S/n3.md", "note NUMBER 3");
  restore_mtime(edited, before);
  fs::remove(notes + "/S/n4.md");
  let_stamps_settle();
  s = open();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->opening.rebuilt);
  EXPECT_EQ(s->opening.read, 1u);
  EXPECT_EQ(s->opening.deleted, 2u);  // the edited note's old row and the vanished one
  auto db = Database::open(s->index_path, SQLITE_OPEN_READONLY);
  EXPECT_EQ(db->query_int("SELECT count(*) FROM documents WHERE content = 'note NUMBER 3'").value_or(0), 1);
  EXPECT_EQ(rows(*s).size(), 19u);
}

TEST_F(SearchIndexTest, AChangeInTheSameClockTickIsReadAgainNextTime) {
  std::string p = note("x.md", "first");
  { ASSERT_TRUE(open()); }  // right after the write: the stamp may not prove anything
  struct stat before{};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  note("x.md", "later");
  restore_mtime(p, before);
  auto s = open();
  ASSERT_TRUE(s);
  auto db = Database::open(s->index_path, SQLITE_OPEN_READONLY);
  EXPECT_EQ(db->query_int("SELECT count(*) FROM documents WHERE content = 'later'").value_or(0), 1);
}

// What a fresh rebuild and a kept index brought up to date must agree on: every stored row,
// with the stat it was read with.
using FullRow = std::tuple<std::string, std::string, std::string, std::string, int64_t, int64_t, int64_t, int64_t>;

// The rows of every file of the index, sorted by path.
std::vector<FullRow> full_rows(const std::string& db_path) {
  std::vector<FullRow> out;
  for (size_t k = 0; fs::exists(part_file_path(db_path, k)); ++k) {
    auto db = Database::open(part_file_path(db_path, k), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db) << db.error();
    auto st = db->prepare("SELECT path, filename, section, content, size, mtime_ns, ctime_ns, inode FROM documents");
    EXPECT_TRUE(st) << st.error();
    while (st->step().value_or(false))
      out.emplace_back(std::string(st->text(0)), std::string(st->text(1)), std::string(st->text(2)),
                       std::string(st->text(3)), st->int64(4), st->int64(5), st->int64(6), st->int64(7));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class IndexUpdateProperty : public SearchIndexTest {
 protected:
  std::mt19937 rng{1};

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  std::string word() {
    static const char* words[] = {"alpha", "budget", "café", "délai", "zebra", "plan", "review", "东京"};
    return words[pick(std::size(words))];
  }
  std::string text(size_t words) {
    std::string t = "# " + word() + "\n";
    for (size_t i = 0; i < words; ++i) t += word() + (i % 7 == 6 ? "\n" : " ");
    return t;
  }

  // Note files and folders of the brain as they are now (links not followed).
  std::vector<std::string> listed(bool folders) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(notes); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_symlink()) continue;
      if (folders ? it->is_directory() : (it->is_regular_file() && it->path().extension() == ".md"))
        out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  void change() {
    auto files = listed(false);
    auto dirs = listed(true);
    dirs.push_back(notes);
    std::string f = files.empty() ? "" : files[pick(files.size())];
    std::string where = dirs[pick(dirs.size())];
    static int made = 0;
    std::string fresh = "n" + std::to_string(++made);
    switch (files.empty() ? 0 : pick(8)) {
      case 0: {  // a new sub-folder, now and then hidden, with notes
        std::string d = where + "/" + (pick(4) == 0 ? "." : "") + "dir" + fresh;
        fs::create_directories(d);
        for (size_t k = 0, n = 1 + pick(3); k < n; ++k) std::ofstream(d + "/" + fresh + std::to_string(k) + ".md") << text(5);
        break;
      }
      case 1:  // an edit
        std::ofstream(f, std::ios::trunc) << text(3 + pick(30));
        break;
      case 2: {  // an edit of the same size with the modification time set back
        struct stat before{};
        ASSERT_EQ(::stat(f.c_str(), &before), 0);
        std::string t = read_all(f);
        if (!t.empty()) t[pick(t.size())] = 'Q';
        std::ofstream(f, std::ios::trunc | std::ios::binary) << t;
        restore_mtime(f, before);
        break;
      }
      case 3:  // a rename, maybe into another folder
        fs::rename(f, where + "/" + fresh + ".md");
        break;
      case 4:
        fs::remove(f);
        break;
      case 5:  // a link to a folder, inside the brain or outside it
        if (pick(2) == 0) {
          fs::create_directories(base + "/outside");
          std::ofstream(base + "/outside/" + fresh + ".md") << text(4);
          fs::create_directory_symlink(base + "/outside", where + "/link" + fresh);
        } else {
          fs::create_directory_symlink(dirs[pick(dirs.size())], where + "/link" + fresh);
        }
        break;
      case 6:  // no longer UTF-8
        std::ofstream(f, std::ios::trunc | std::ios::binary) << std::string("caf\xe9 \xff", 6);
        break;
      case 7:  // a note turned into a folder holding a note
        fs::remove(f);
        fs::create_directory(f);
        std::ofstream(f + "/inner.md") << text(4);
        break;
    }
  }

  static std::string read_all(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(IndexUpdateProperty, NamesThatShareARowAgreeWithARebuild) {
  // Both names that are not UTF-8 are stored as the third, which is.
  note("S/\xff.md", "first lossy");
  note("S/\xfe.md", "second lossy");
  note("S/\xEF\xBF\xBD.md", "the real one");
  note("S/plain.md", "plain");
  let_stamps_settle();
  { ASSERT_TRUE(open()); }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round == 1) {
      fs::remove(notes + "/S/\xfe.md");
      note("S/plain.md", "plain, edited");
      let_stamps_settle();
    }
    auto kept = open();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->opening.rebuilt);
    EXPECT_EQ(kept->opening.read, 3u);  // the names of the shared row each time, and the edit
    std::string fresh_dir = base + "/fresh" + std::to_string(round);
    auto fresh = open_search_state(fresh_dir, notes);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(full_rows(kept->index_path), full_rows((*fresh)->index_path));
    fresh->reset();
    fs::remove_all(fresh_dir);
  }
}

TEST_F(IndexUpdateProperty, EqualsAFreshRebuildAfterAnyChanges) {
  // The kept index first built by one writer, and by several into files of their own.
  for (size_t writers : {size_t{1}, size_t{3}}) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    fs::remove_all(notes);
    fs::remove_all(index);
    fs::create_directories(notes);
    for (int i = 0; i < 8; ++i) note((i % 2 ? "Work/" : "Home/sub/") + std::to_string(i) + ".md", text(10));
    note(".whispers/w.md", "hidden");
    {
      auto lock = lock_index_folder(index);
      ASSERT_TRUE(lock) << lock.error();
      auto built = build_brain_index(*lock, index, notes, nullptr, writers);
      ASSERT_TRUE(built) << built.error();
      ASSERT_EQ((*built)->writer.parts(), writers);
    }
    for (int round = 0; round < 25; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      for (size_t k = 0, n = 1 + pick(5); k < n; ++k) change();
      if (round % 2) let_stamps_settle();  // half the rounds compare stamps that prove something
      auto kept = open();
      ASSERT_TRUE(kept);
      EXPECT_FALSE(kept->opening.rebuilt);
      EXPECT_EQ(kept->writer.parts(), writers);
      std::string fresh_dir = base + "/fresh" + std::to_string(round);
      auto fresh = open_search_state(fresh_dir, notes);
      ASSERT_TRUE(fresh) << fresh.error();
      ASSERT_EQ(full_rows(kept->index_path), full_rows((*fresh)->index_path));
      // The full-text side: sound, and finding the same notes for every word and path.
      for (size_t k = 0; k < writers; ++k) {
        auto db = Database::open(part_file_path(kept->index_path, k), SQLITE_OPEN_READWRITE);
        auto check = db->exec("INSERT INTO documents_fts(documents_fts) VALUES('integrity-check')");
        EXPECT_TRUE(check) << check.error();
      }
      std::vector<std::string> queries = {"alpha", "budget", "cafe", "delai", "zebra", "plan", "review", "东京", "hidden"};
      for (const auto& r : full_rows((*fresh)->index_path)) queries.push_back("path:" + path_token(std::get<0>(r)));
      for (const auto& q : queries) {
        auto found = [&](SearchState& st) {
          auto docs = st.reader.top_documents(q, 100000);
          EXPECT_TRUE(docs) << docs.error();
          std::vector<std::string> paths;
          for (const auto& d : docs.value_or(std::vector<StoredDocument>{})) paths.push_back(d.path);
          std::sort(paths.begin(), paths.end());
          return paths;
        };
        EXPECT_EQ(found(*kept), found(**fresh)) << q;
      }
      fresh->reset();
      fs::remove_all(fresh_dir);
    }
  }
}

TEST_F(SearchIndexTest, FoldersThatCannotBeOpenedKeepTheirNotes) {
  note("top.md", "top");
  for (int i = 0; i < 5; ++i) note("Deep/a/b/n" + std::to_string(i) + ".md", "deep");
  note("Side/s.md", "side");
  let_stamps_settle();
  auto s = open();
  ASSERT_TRUE(s);
  const auto all = rows(*s);
  ASSERT_EQ(all.size(), 7u);
  note("top.md", "top, edited");
  let_stamps_settle();

  // So few descriptors that the walk opens the brain folder and nothing below it, as a
  // start under `ulimit -n` does once the app holds its own files.
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  size_t open_now = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open_now;
  struct rlimit low = saved;
  low.rlim_cur = open_now + 2;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  Result<IndexOpening> update = [&] {
    std::lock_guard lock(s->writer_mutex);
    return update_search_index(s->writer, notes);
  }();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(update) << update.error();
  EXPECT_NE(said.find("Too many open files"), std::string::npos) << said;
  // The folders that could not be walked keep their notes; the edited top note is read.
  EXPECT_EQ(update->deleted, 1u);
  EXPECT_EQ(rows(*s), all);

  // With descriptors to spare, they are walked again.
  fs::remove(notes + "/Deep/a/b/n0.md");
  auto again = [&] {
    std::lock_guard lock(s->writer_mutex);
    return update_search_index(s->writer, notes);
  }();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(rows(*s).size(), 6u);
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

  let_stamps_settle();
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(rows(*s), (std::vector<Row>{{deep + "/deep.md", "deep", name}}));
  s.reset();
  s = open();  // the kept index: the deep note is stamped, found unchanged, not read
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->opening.rebuilt);
  EXPECT_EQ(s->opening.read, 0u);
  EXPECT_EQ(rows(*s), (std::vector<Row>{{deep + "/deep.md", "deep", name}}));

  // The watcher's path: re-read by path, then removed.
  reindex_note(*s, deep + "/deep.md", notes);
  EXPECT_EQ(rows(*s).size(), 1u);
  ASSERT_EQ(::unlinkat(dir, "deep.md", 0), 0);
  ::close(dir);
  reindex_note(*s, deep + "/deep.md", notes);
  EXPECT_TRUE(rows(*s).empty());
}

TEST_F(SearchIndexTest, AnIndexInTheOldPlaceIsMovedOrDropped) {
  note("kept.md", "kept");
  const std::string old_dir = base + "/data/quillery/search-index", new_dir = base + "/cache/quillery/search-index";
  { ASSERT_TRUE(open_search_state(old_dir, notes)); }
  const std::string file = index_file_name(notes);

  // Nothing in the new place: the old folder moves there, and its index is kept.
  move_index_folder(old_dir, new_dir);
  EXPECT_FALSE(fs::exists(old_dir));
  ASSERT_TRUE(fs::exists(new_dir + "/" + file));
  {
    auto s = open_search_state(new_dir, notes);
    ASSERT_TRUE(s) << s.error();
    EXPECT_FALSE((*s)->opening.rebuilt);
  }

  // An index in both places: the old one's files go, and only they.
  { ASSERT_TRUE(open_search_state(old_dir, notes)); }
  std::ofstream(old_dir + "/stranger.txt") << "not ours";
  move_index_folder(old_dir, new_dir);
  EXPECT_TRUE(fs::exists(new_dir + "/" + file));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(old_dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"stranger.txt"});
  fs::remove(old_dir + "/stranger.txt");
  move_index_folder(old_dir, new_dir);
  EXPECT_FALSE(fs::exists(old_dir));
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
