/*
 * Tests resolve_dots on absolute and relative paths, and check_brain_path for each kind over a
 * temporary brain holding a nested brain, a FIFO, a hidden folder and notes of both extensions.
 */
#include "notes/brain_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace quillery::notes {
namespace {

using testing::TempDir;

TEST(ResolveDots, ByTextAlone) {
  struct Case {
    const char* path;
    const char* resolved;
  } cases[] = {
      {"/a/b/../c", "/a/c"},   {"/a/./b//c/", "/a/b/c"}, {"/a/../../..", "/"},
      {"/", "/"},              {"/a/b/..", "/a"},         {"/a/..b/c", "/a/..b/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_dots(c.path), c.resolved) << c.path;
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // When the current folder is "/", the prefix is empty so the expected answer is "/y", not "//y".
  EXPECT_EQ(resolve_dots("x/../y"), std::string(cwd == std::string("/") ? "" : cwd) + "/y");
}

TEST(CheckBrainPath, PlaceKindAndWhatExists) {
  TempDir dir;
  const std::string brain = dir / "brain", inner = dir / "brain/s/inner";
  testing::write_file(brain + "/s/n.md", "");
  testing::write_file(brain + "/s/n.txt", "");
  testing::write_file(brain + "/top.md", "");
  testing::write_file(inner + "/t/m.md", "");  // a brain kept inside another
  testing::make_dirs(brain + "/.git");
  // A FIFO with a ".md" name shows that a note must be a regular file, not merely well named.
  ASSERT_EQ(::mkfifo((brain + "/s/f.md").c_str(), 0644), 0);
  // The trailing slash on the first brain checks that brains are resolved before comparing.
  const std::vector<std::string> brains = {brain + "/", inner};
  struct Case {
    std::string path;
    BrainPathKind kind;
    bool allowed;
  } cases[] = {
      {brain + "/s/n.md", BrainPathKind::note, true},
      {brain + "/s/new.md", BrainPathKind::note, true},       // nothing there yet
      {brain + "/top.md", BrainPathKind::note, true},
      {brain + "/s/n.txt", BrainPathKind::note, false},
      {brain + "/s/f.md", BrainPathKind::note, false},        // a FIFO
      {brain + "/s", BrainPathKind::note, false},
      {brain, BrainPathKind::note, false},
      {dir / "brain2/x.md", BrainPathKind::note, false},       // a neighbour sharing the prefix
      {brain + "/s/../../x.md", BrainPathKind::note, false},
      {brain + "/s", BrainPathKind::section, true},
      {brain + "/new", BrainPathKind::section, true},
      {brain + "/.git", BrainPathKind::section, false},
      {brain + "/top.md", BrainPathKind::section, false},     // a file
      {brain + "/s/sub", BrainPathKind::section, false},
      {inner + "/t", BrainPathKind::section, true},             // the nearest brain counts
      {brain, BrainPathKind::section, false},
      {brain, BrainPathKind::brain, true},
      {inner, BrainPathKind::brain, true},
      {brain + "/s", BrainPathKind::brain, false},
      {dir.path(), BrainPathKind::brain, false},
  };
  for (const auto& c : cases) {
    auto r = check_brain_path(c.path, c.kind, brains);
    // Prints the answered path or the refusal, so a failing case tells why.
    EXPECT_EQ(r.has_value(), c.allowed) << c.path << " " << int(c.kind) << ": " << (r ? *r : r.error());
  }
  // A way through ".." that stays inside answers the resolved path, which the system would
  // otherwise resolve through a link; other paths come back as given.
  EXPECT_EQ(check_brain_path(brain + "/s/sub/../n.md", BrainPathKind::note, brains), brain + "/s/n.md");
  // A doubled slash holds no "..", so the path is answered exactly as given.
  EXPECT_EQ(check_brain_path(brain + "//s/n.md", BrainPathKind::note, brains), brain + "//s/n.md");
  // The refusal quotes the path as given.
  EXPECT_EQ(check_brain_path(dir / "x.md", BrainPathKind::note, brains).error(),
            "the path " + dir.path() + "/x.md is not inside a brain");
}

}  // namespace
}  // namespace quillery::notes
