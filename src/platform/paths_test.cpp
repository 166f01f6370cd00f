/*
 * Table-driven tests of the path helpers: each case checks file_name, parent and extension
 * together, and the join and prefix tests cover absolute replacement, trailing slashes and
 * component-wise matching.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace quillery::platform::path {

TEST(Paths, FileNameParentExtension) {
  struct Case {
    const char* p;
    const char* name;
    std::optional<std::string> parent;
    std::optional<std::string> ext;
  };
  // "/a/b/.." shows that parent drops ".." as text without resolving it, and "/a/trailing." shows
  // that an empty extension differs from none, unlike ".hidden".
  const Case cases[] = {
      {"/a/b/note.md", "note.md", "/a/b", "md"},
      {"/a/b/", "b", "/a", std::nullopt},
      {"/", "", std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {"note", "note", "", std::nullopt},
      {"/a/.hidden", ".hidden", "/a", std::nullopt},
      {"/a/x.tar.gz", "x.tar.gz", "/a", "gz"},
      {"/a/b/..", "", "/a/b", std::nullopt},
      {"/a//b/./c.MD", "c.MD", "/a/b", "MD"},
      {"/a/trailing.", "trailing.", "/a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(file_name(c.p), c.name);
    EXPECT_EQ(parent(c.p), c.parent);
    EXPECT_EQ(extension(c.p), c.ext);
  }
  EXPECT_TRUE(has_md_extension("/x/y.md"));
  EXPECT_FALSE(has_md_extension("/x/y.MD"));
  EXPECT_EQ(file_stem("/x/y.md"), "y");
}

TEST(Paths, JoinAndPrefix) {
  EXPECT_EQ(join("/a", "b"), "/a/b");
  EXPECT_EQ(join("/a/", "b"), "/a/b");
  EXPECT_EQ(join("/a", "/etc"), "/etc");
  EXPECT_TRUE(starts_with("/a/b/c", "/a/b"));
  // A trailing slash on the prefix adds no component, so both paths split to "/", "a", "b".
  EXPECT_TRUE(starts_with("/a/b", "/a/b/"));
  EXPECT_FALSE(starts_with("/a/bc", "/a/b"));
  // The root component "/" of an absolute prefix never matches a relative path.
  EXPECT_FALSE(starts_with("a/b", "/a"));
  EXPECT_EQ(strip_prefix("/a/b/c/d.md", "/a/b"), "c/d.md");
  EXPECT_EQ(strip_prefix("/a/b", "/a/b"), "");
  EXPECT_EQ(strip_prefix("/x", "/a"), std::nullopt);
}

}  // namespace quillery::platform::path
