/*
 * Drives the index watcher against a temporary brain: the fixture opens a search state over its
 * notes, starts a watcher thread on the notes folder, then changes files on disk and polls
 * searches until the index shows the change. The tests cover atomic saves, deletes, renames and
 * new folders, unreadable notes, a notes folder that appears late, the standard-error report for a
 * folder that is missing, and the escaping of quoted_path.
 */
#include "search/index_watcher.h"

#include <thread>

#include "platform/fs.h"
#include "search/search_command.h"
#include "testing/temp_brain.h"

namespace quillery::search {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class IndexWatcherTest : public testing::TempBrain {
 protected:
  void start() {
    auto s = open_search_state(index, notes);
    // A failed ASSERT in a helper only returns from start(), leaving state or watcher null.
    ASSERT_TRUE(s) << s.error();
    state = *s;
    auto w = start_index_watcher(state, notes, notes);
    ASSERT_TRUE(w && *w);
    watcher = std::move(*w);
  }
  void TearDown() override {
    // The watcher goes first: its destructor stops and joins the thread before the temporary brain
    // is removed beneath it.
    watcher.reset();
    TempBrain::TearDown();
  }

  std::vector<std::string> found(const std::string& q) {
    auto r = search_notes(q, *state);
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> out;
    for (const auto& h : r.value_or(std::vector<SearchHit>{})) out.push_back(h.path);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Waits (generously: shared machines) until the query finds exactly `paths`.
  bool eventually(const std::string& q, std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    // Polling every 50 ms until this deadline gives about 300 searches at most.
    auto give_up = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < give_up) {
      if (found(q) == paths) return true;
      std::this_thread::sleep_for(50ms);
    }
    // Runs the query once more so the failure shows what the index finds at the deadline.
    ADD_FAILURE() << q << " finds " << ::testing::PrintToString(found(q));
    return false;
  }

  std::shared_ptr<SearchState> state;
  std::unique_ptr<IndexWatcher> watcher;
};

TEST_F(IndexWatcherTest, AtomicSavesReplaceTheNotesDocument) {
  std::string p = note("Projects/plan.md", "first draft");
  start();
  // Two saves inside the debounce time fold into one event (the watcher's own tests count
  // them); the index ends with the last text only.
  ASSERT_TRUE(platform::write_file_atomic(p, "second draft"));
  std::this_thread::sleep_for(100ms);
  // The 100 ms pause is well inside the 500 ms debounce, so both saves reach the watcher as one
  // event.
  ASSERT_TRUE(platform::write_file_atomic(p, "third draft with zebras"));
  ASSERT_TRUE(eventually("zebras", {p}));
  EXPECT_TRUE(found("second").empty());
  EXPECT_TRUE(found("first").empty());
  auto hits = search_notes("draft", *state);
  ASSERT_TRUE(hits && hits->size() == 1);
  EXPECT_EQ((*hits)[0].section, "Projects");
  EXPECT_EQ((*hits)[0].filename, "plan");
}

TEST_F(IndexWatcherTest, DeleteRenameAndNewFolders) {
  std::string a = note("a.md", "apples");
  std::string b = note("b.md", "bananas");
  start();
  fs::remove(a);
  fs::rename(b, notes + "/renamed.md");
  fs::create_directories(notes + "/New/Deeper");
  note("New/Deeper/c.md", "cherries");
  note(".whispers/w.md", "whispered cherries");
  note("New/.section.md", "---\ncolor: cherries\n---\n");  // a section's settings: no note
  note("image.png", "cherries");
  note("notes.MD", "cherries");
  EXPECT_TRUE(eventually("apples", {}));
  EXPECT_TRUE(eventually("bananas", {notes + "/renamed.md"}));
  // A hidden folder is not walked as a folder, but a note event inside it is still reindexed by
  // its path, so w.md is found.
  EXPECT_TRUE(eventually("cherries", {notes + "/New/Deeper/c.md", notes + "/.whispers/w.md"}));

  // The new folder stays watched.
  note("New/Deeper/d.md", "dates");
  EXPECT_TRUE(eventually("dates", {notes + "/New/Deeper/d.md"}));
}

TEST_F(IndexWatcherTest, UnreadableNoteLosesItsDocument) {
  std::string p = note("x.md", "kiwis");
  start();
  // The length 10 keeps the byte after "caf". The text is not valid UTF-8, so reading fails, and
  // the delete that runs before the add leaves no document.
  note("x.md", std::string("kiwis caf\xe9", 10));
  EXPECT_TRUE(eventually("kiwis", {}));
}

TEST_F(IndexWatcherTest, ANotesFolderThatAppearsLaterIsSearched) {
  // With no folder, no watch is set up, and the thread polls every 250 ms. Once the folder exists,
  // the whole root is updated, which finds Later/first.md.
  fs::remove_all(notes);
  auto s = open_search_state(index, notes);
  ASSERT_TRUE(s) << s.error();
  state = *s;
  auto w = start_index_watcher(state, notes, notes);
  ASSERT_TRUE(w && *w) << "a watcher waits for the folder";
  watcher = std::move(*w);
  // A sync client makes the folder, with notes in it, after the app has started.
  std::string first = note("Later/first.md", "figs");
  EXPECT_TRUE(eventually("figs", {first}));
  std::string second = note("Later/second.md", "grapes");
  EXPECT_TRUE(eventually("grapes", {second}));
}

TEST_F(IndexWatcherTest, MissingFolderIsReportedOnce) {
  auto s = open_search_state(index, notes);
  ASSERT_TRUE(s);
  ::testing::internal::CaptureStderr();
  // start_watching reports the failure and gives null, so no loop runs. The expected text shows
  // the inner quotes escaped by quoted_path.
  watch_notes_dir(notes + "/gone \"x\"", notes, *s);  // returns at once
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to watch directory \"" + notes + "/gone \\\"x\\\"\": No such file or directory (os error 2)\n");
}

TEST(QuotedPathTest, EscapesLikeADiagnostic) {
  EXPECT_EQ(quoted_path("/a b/c"), "\"/a b/c\"");
  EXPECT_EQ(quoted_path("q\"\\\n\t"), "\"q\\\"\\\\\\n\\t\"");
  EXPECT_EQ(quoted_path("bad\xff"), "\"bad\\xFF\"");
  EXPECT_EQ(quoted_path("é\x01"), "\"é\\u{1}\"");
}

}  // namespace
}  // namespace quillery::search
