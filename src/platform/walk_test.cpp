#include "platform/walk.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace quillery::platform {
namespace {

using testing::TempDir;
using testing::make_dirs;
using testing::write_file;

// Every visited entry as "relative/name" with a mark for what it is.
std::vector<std::string> walk(const std::string& root, const WalkRules& rules) {
  std::vector<std::string> seen;
  auto r = walk_tree(root, rules, [&](const WalkEntry& e) {
    std::string rel = e.relative.empty() ? e.name : std::string(e.relative) + "/" + e.name;
    const char* kind = e.kind == WalkEntry::Kind::folder ? "/" : e.kind == WalkEntry::Kind::unknown ? "?" : "";
    seen.push_back(rel + kind + (e.is_link ? "@" : ""));
  });
  EXPECT_TRUE(r) << r.error();
  return seen;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// a/ with b.md, a/.hid/ with c.md, a/up -> the root, a/side -> a/, dangling.md -> nowhere.
struct Tree {
  TempDir dir;
  Tree() {
    write_file(dir / "a/b.md", "");
    write_file(dir / "a/.hid/c.md", "");
    (void)::symlink(dir.path().c_str(), (dir / "a/up").c_str());
    (void)::symlink((dir / "a").c_str(), (dir / "side").c_str());
    (void)::symlink((dir / "none").c_str(), (dir / "dangling.md").c_str());
  }
};

TEST(WalkTree, TheRulesForHiddenFoldersAndLinks) {
  Tree t;
  auto hidden = [](std::string_view name) { return name.front() == '.'; };
  struct Case {
    const char* what;
    WalkRules rules;
    std::vector<std::string> entries;
  } cases[] = {
      {"each real folder once: a is entered through a or side, whichever comes first",
       {hidden, WalkRules::Links::each_folder_once},
       {}},
      {"links never entered", {hidden, WalkRules::Links::never}, {"a/", "a/.hid/", "a/b.md", "a/up/@", "dangling.md?@", "side/@"}},
      {"hidden folders entered too", {nullptr, WalkRules::Links::never},
       {"a/", "a/.hid/", "a/.hid/c.md", "a/b.md", "a/up/@", "dangling.md?@", "side/@"}},
  };
  for (auto& c : cases) {
    auto got = sorted(walk(t.dir.path(), c.rules));
    if (c.entries.empty()) {
      // Whichever of a and side the listing meets first is entered; the other is not.
      EXPECT_EQ(std::count(got.begin(), got.end(), "a/b.md") + std::count(got.begin(), got.end(), "side/b.md"), 1)
          << c.what;
      EXPECT_EQ(std::count(got.begin(), got.end(), "a/up/@") + std::count(got.begin(), got.end(), "side/up/@"), 1)
          << c.what;
    } else {
      EXPECT_EQ(got, c.entries) << c.what;
    }
  }
}

TEST(WalkTree, FoldersLastVisitsAFoldersEntriesBeforeItsSubfolders) {
  TempDir dir;
  write_file(dir / "s/deep/n.md", "");
  write_file(dir / "s/m.md", "");
  write_file(dir / "top.md", "");
  WalkRules rules;
  rules.folders_last = true;
  auto got = walk(dir.path(), rules);
  // Each folder's own entries come as one run, before anything from below it.
  auto at = [&](const char* e) { return std::find(got.begin(), got.end(), e) - got.begin(); };
  ASSERT_EQ(got.size(), 5u);
  EXPECT_LT(std::max(at("top.md"), at("s/")), at("s/m.md"));
  EXPECT_LT(std::max(at("s/m.md"), at("s/deep/")), at("s/deep/n.md"));
}

TEST(WalkTree, LinksToFoldersThatHoldTheRootAreVisitedNotEntered) {
  TempDir dir;
  write_file(dir / "brain/s/n.md", "");
  write_file(dir / "outside/far.md", "");
  for (auto [target, link] : {std::pair{std::string("/"), "root"}, {dir.path(), "home"}, {dir / "brain", "brain"},
                              {dir / "outside", "outside"}})
    ASSERT_EQ(::symlink(target.c_str(), (dir / ("brain/s/" + std::string(link))).c_str()), 0);
  auto got = sorted(walk(dir / "brain", {}));
  EXPECT_EQ(got, (std::vector<std::string>{"s/", "s/brain/@", "s/home/@", "s/n.md", "s/outside/@", "s/outside/far.md",
                                           "s/root/@"}));
}

TEST(WalkTree, ADeepTreeIsWalkedWholeWithFewDescriptors) {
  TempDir dir;
  std::string folder = dir.path();
  for (int depth = 1; depth <= 300; ++depth) {
    folder += "/d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    write_file(folder + "/n.md", "");
  }
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 64;  // far fewer than the tree's depth; the test runner holds some already
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  size_t notes = 0, deepest = 0;
  auto r = walk_tree(dir.path(), {}, [&](const WalkEntry& e) {
    if (e.name == "n.md") ++notes;
    deepest = std::max(deepest, e.relative.size());
  });
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_TRUE(r);
  EXPECT_EQ(notes, 300u);
  EXPECT_EQ(deepest, 300u * 2 - 1);
}

// The root opened with the last descriptor left cannot be listed: that is a failure, not an
// empty folder, or its notes would be taken for deleted.
TEST(WalkTree, ARootThatCannotBeListedIsAFailureNotAnEmptyFolder) {
  TempDir dir;
  write_file(dir / "n.md", "");
  write_file(dir / "filler", "");
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 64;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Every descriptor taken, then one given back: the root is opened with it, and its listing
  // finds none left.
  std::vector<int> taken;
  for (int fd; (fd = ::open((dir / "filler").c_str(), O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  ASSERT_FALSE(taken.empty());
  ::close(taken.back());
  taken.pop_back();
  size_t seen = 0;
  auto r = walk_tree(dir.path(), {}, [&](const WalkEntry&) { ++seen; });
  for (int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Too many open files"), std::string::npos) << r.error();
  EXPECT_EQ(seen, 0u);
  EXPECT_NE(said.find("could not be walked"), std::string::npos) << said;
}

// Deeper than any stack of recursive calls would take, and with the descriptors low.
TEST(WalkTree, TenThousandFoldersDeepAreWalkedWholeUnderALowDescriptorLimit) {
  TempDir dir;
  constexpr int kDepth = 10'000;
  testing::make_deep_chain(dir.path(), "d", kDepth, [](int fd, int) {
    ::close(::openat(fd, "n.md", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  });
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (bool folders_last : {false, true}) {
    size_t notes = 0, deepest = 0, folders = 0;
    WalkRules rules;
    rules.folders_last = folders_last;
    auto r = walk_tree(dir.path(), rules, [&](const WalkEntry& e) {
      if (e.name == "n.md") {
        ++notes;
        // The folder's path is whole at every depth.
        if (e.relative.size() == kDepth * 2 - 1) {
          EXPECT_EQ(e.folder.size(), dir.path().size() + kDepth * 2);
        }
      }
      if (e.kind == WalkEntry::Kind::folder) ++folders;
      deepest = std::max(deepest, e.relative.size());
    });
    EXPECT_TRUE(r);
    EXPECT_EQ(notes, size_t(kDepth)) << folders_last;
    EXPECT_EQ(folders, size_t(kDepth));
    EXPECT_EQ(deepest, size_t(kDepth) * 2 - 1);
  }
  ::setrlimit(RLIMIT_NOFILE, &old);
  testing::remove_deep_chain(dir.path(), "d");
}

// The kernel's views of processes, devices and the system hold no notes: a link there is
// visited, not walked, /dev's too, though its file system calls itself a plain tmpfs. (A link
// only looks; nothing is written through it.)
TEST(WalkTree, LinksIntoTheKernelsFileSystemsAreNotEntered) {
  TempDir dir;
  write_file(dir / "brain/s/n.md", "");
  size_t linked = 0;
  for (const char* target : {"/proc", "/proc/self", "/sys", "/dev"}) {
    struct stat st{};
    if (::stat(target, &st) != 0) continue;
    std::string link = dir / ("brain/s/link" + std::to_string(linked++));
    ASSERT_EQ(::symlink(target, link.c_str()), 0);
  }
  if (linked == 0) GTEST_SKIP() << "no /proc, /sys or /dev here";
  std::vector<std::string> want{"s/", "s/n.md"};
  for (size_t k = 0; k < linked; ++k) want.push_back("s/link" + std::to_string(k) + "/@");
  EXPECT_EQ(sorted(walk(dir / "brain", {})), sorted(want));
  // Nor is a root reached through such a link.
  for (size_t k = 0; k < linked; ++k) EXPECT_TRUE(walk(dir / ("brain/s/link" + std::to_string(k)), {}).empty()) << k;
}

TEST(WalkTree, AnUnlistableRootFails) {
  TempDir dir;
  EXPECT_FALSE(walk_tree(dir / "missing", {}, [](const WalkEntry&) {}));
  write_file(dir / "file", "");
  EXPECT_FALSE(walk_tree(dir / "file", {}, [](const WalkEntry&) {}));
}

}  // namespace
}  // namespace quillery::platform
