/*
 * Tests the Debouncer on real temporary folders with a 200 ms debounce. Each test changes the file
 * system, drains receive() with collect_until_final until the path it waits for has had its Final
 * event, and counts Final events per path with finals. The cases cover repeated writes, deletes,
 * renames, atomic saves, moves in and out, new and renamed folders, link cycles, folders deeper
 * than PATH_MAX, a deleted root closing the watcher and a kernel queue overflow.
 */
#include "platform/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quillery::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void write(const std::string& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillery-watcher-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    auto d = Debouncer::create(200ms);
    ASSERT_TRUE(d) << d.error();
    deb = std::move(*d);
  }
  void TearDown() override { fs::remove_all(root); }

  void watch() { ASSERT_TRUE(deb->watch_recursive(root)); }

  // Every event delivered until `path` has had a final event and 600 ms more have passed
  // (to catch duplicates), or until 10 s have passed.
  std::vector<DebouncedEvent> collect_until_final(const std::string& path) {
    std::vector<DebouncedEvent> all;
    auto give_up = std::chrono::steady_clock::now() + 10s;
    std::optional<std::chrono::steady_clock::time_point> stop;
    // Once the awaited Final has been seen, the shorter stop time replaces the 10 s limit.
    while (std::chrono::steady_clock::now() < (stop ? *stop : give_up)) {
      auto b = deb->receive(100ms);
      // Time-outs and error batches are skipped.
      if (!b || !*b) continue;
      for (auto& e : **b) {
        // Only the first Final sets stop, so any duplicate in the following 600 ms is still
        // collected.
        if (e.path == path && e.kind == DebouncedEventKind::Final && !stop)
          stop = std::chrono::steady_clock::now() + 600ms;
        all.push_back(e);
      }
    }
    return all;
  }

  static int finals(const std::vector<DebouncedEvent>& evs, const std::string& path) {
    return static_cast<int>(std::count_if(evs.begin(), evs.end(), [&](const DebouncedEvent& e) {
      return e.path == path && e.kind == DebouncedEventKind::Final;
    }));
  }

  std::string root;
  std::unique_ptr<Debouncer> deb;
};

TEST_F(WatcherTest, WritesInsideTheDebounceGiveOneFinalEvent) {
  watch();
  std::string note = root + "/a.md";
  // Two writes 50 ms apart, both inside the 200 ms debounce, must merge into one Final event.
  write(note, "one");
  std::this_thread::sleep_for(50ms);
  write(note, "two");
  auto evs = collect_until_final(note);
  EXPECT_EQ(finals(evs, note), 1);
}

TEST_F(WatcherTest, DeleteRenameAndAtomicSaveAreReportedByPath) {
  write(root + "/old.md", "x");
  write(root + "/gone.md", "x");
  write(root + "/saved.md", "x");
  char out_tmpl[] = "/tmp/quillery-outside-XXXXXX";
  ASSERT_NE(mkdtemp(out_tmpl), nullptr);
  std::string outside = out_tmpl;
  write(outside + "/incoming.md", "x");
  watch();

  // old.md and new.md each get one Final: new.md is touched by its arrival and again by its move
  // out, and both land on the same pending entry.
  fs::rename(root + "/old.md", root + "/new.md");
  fs::remove(root + "/gone.md");
  // An atomic save: the temporary file is renamed over saved.md, which must be reported by its own
  // path.
  write(root + "/.saved.md.tmp-1", "new text");
  fs::rename(root + "/.saved.md.tmp-1", root + "/saved.md");
  fs::rename(outside + "/incoming.md", root + "/incoming.md");
  fs::rename(root + "/new.md", outside + "/left.md");
  auto evs = collect_until_final(root + "/incoming.md");
  for (const char* name : {"/old.md", "/new.md", "/gone.md", "/saved.md", "/incoming.md"})
    EXPECT_EQ(finals(evs, root + name), 1) << name;
  fs::remove_all(outside);
}

TEST_F(WatcherTest, NewFoldersAreWatchedAndTheirEarlyFilesReported) {
  watch();
  // Created together: the file may exist before the folder's watch does.
  fs::create_directories(root + "/a/b/c");
  write(root + "/a/b/c/early.md", "x");
  auto evs = collect_until_final(root + "/a/b/c/early.md");
  EXPECT_EQ(finals(evs, root + "/a/b/c/early.md"), 1);

  write(root + "/a/b/c/later.md", "x");
  evs = collect_until_final(root + "/a/b/c/later.md");
  EXPECT_EQ(finals(evs, root + "/a/b/c/later.md"), 1);
}

TEST_F(WatcherTest, RenamedFolderReportsItsNewPaths) {
  fs::create_directories(root + "/Projects");
  watch();
  // The rename gives MOVED_FROM for Projects and MOVED_TO for Work.
  fs::rename(root + "/Projects", root + "/Work");
  auto evs = collect_until_final(root + "/Work");
  EXPECT_EQ(finals(evs, root + "/Projects"), 1);

  write(root + "/Work/plan.md", "x");
  evs = collect_until_final(root + "/Work/plan.md");
  EXPECT_EQ(finals(evs, root + "/Work/plan.md"), 1);
  // A stale watch left on Projects would report the file under its old path.
  EXPECT_EQ(finals(evs, root + "/Projects/plan.md"), 0);
}

TEST_F(WatcherTest, LinkCyclesAreWatchedOnce) {
  fs::create_directories(root + "/sub");
  // The loop leads back to root, which is already watched, so it is visited but never watched or
  // walked through.
  fs::create_directory_symlink("..", root + "/sub/loop");
  watch();
  write(root + "/sub/x.md", "x");
  auto evs = collect_until_final(root + "/sub/x.md");
  EXPECT_EQ(finals(evs, root + "/sub/x.md"), 1);
  for (const auto& e : evs) EXPECT_EQ(e.path.find("/loop/"), std::string::npos) << e.path;
}

TEST_F(WatcherTest, FoldersBeyondPathMaxAreWatched) {
  // Built with openat so the path may exceed what the kernel accepts in one string.
  std::string deep = root;
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  std::string name(200, 'd');
  // 200-character names are added with mkdirat on the previous folder's descriptor until the path
  // passes PATH_MAX by 200.
  while (deep.size() < PATH_MAX + 200) {
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
    int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(dir);
    dir = next;
    deep += "/" + name;
  }
  // Folders this deep are watched through their /proc/self/fd names.
  watch();
  int f = ::openat(dir, "deep.md", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(f, 0);
  ASSERT_EQ(::write(f, "x", 1), 1);
  ::close(f);
  ::close(dir);

  auto evs = collect_until_final(deep + "/deep.md");
  EXPECT_EQ(finals(evs, deep + "/deep.md"), 1);

  auto fd = open_any_length(deep + "/deep.md", O_RDONLY);
  ASSERT_TRUE(fd) << fd.error();
  char c = 0;
  EXPECT_EQ(::read(*fd, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  ::close(*fd);
  // Errors are the system's text followed by the error number.
  EXPECT_EQ(open_any_length(deep + "/missing.md", O_RDONLY).error(),
            "No such file or directory (os error 2)");
}

TEST_F(WatcherTest, MissingFolderFailsAndDeletedRootCloses) {
  auto r = deb->watch_recursive(root + "/missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");

  watch();
  EXPECT_FALSE(deb->closed());
  // Deleting the root ends its watch; closed() turns true once that has been seen and the pending
  // paths have been delivered.
  fs::remove_all(root);
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!deb->closed() && std::chrono::steady_clock::now() < give_up) (void)deb->receive(100ms);
  EXPECT_TRUE(deb->closed());
  EXPECT_FALSE(deb->receive(10ms));
}

TEST_F(WatcherTest, QueueOverflowIsReportedAsAnError) {
  int limit = 16384;
  // 16384 is kept when the limit cannot be read.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit > 200000) GTEST_SKIP() << "kernel queue too large to fill here";
  watch();
  // Each create + close gives at least two events; nothing is read meanwhile.
  for (int i = 0; i < limit / 2 + 100; ++i) {
    int f = ::open((root + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0);
    ::close(f);
  }
  bool overflow = false;
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!overflow && std::chrono::steady_clock::now() < give_up) {
    auto b = deb->receive(100ms);
    // An error batch is the overflow report.
    if (b && !*b) {
      overflow = true;
      EXPECT_NE(b->error().find("overflow"), std::string::npos) << b->error();
    }
  }
  EXPECT_TRUE(overflow);
}

}  // namespace
}  // namespace quillery::platform
