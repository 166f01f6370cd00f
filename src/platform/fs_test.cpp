#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace quillery::platform {
namespace {

std::string temp_dir() {
  char buf[] = "/tmp/quillery-fs-XXXXXX";
  return mkdtemp(buf);
}

}  // namespace

TEST(Fs, AtomicWriteKeepsModeAndWritesThroughLinks) {
  auto dir = temp_dir();
  std::string file = dir + "/note.md", link = dir + "/link.md";
  ASSERT_TRUE(write_file_atomic(file, "one"));
  chmod(file.c_str(), 0600);
  ASSERT_EQ(symlink("note.md", link.c_str()), 0);
  ASSERT_TRUE(write_file_atomic(link, "two"));
  EXPECT_EQ(*read_file(file), "two");
  struct stat st;
  lstat(link.c_str(), &st);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Fs, ExclusiveCreateAndErrors) {
  auto dir = temp_dir();
  std::string file = dir + "/n.md";
  ASSERT_TRUE(create_file_exclusive(file, "x"));
  auto again = create_file_exclusive(file, "y");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File exists (os error 17)");
  EXPECT_EQ(*read_file(file), "x");
  EXPECT_EQ(read_file(dir + "/missing").error(), "No such file or directory (os error 2)");
  ASSERT_TRUE(write_file_atomic(dir + "/bad", "\xFF"));
  EXPECT_EQ(read_text_file(dir + "/bad").error(), "stream did not contain valid UTF-8");
  ASSERT_TRUE(create_dirs(dir + "/a/b/c"));
  EXPECT_TRUE(is_dir(dir + "/a/b/c"));
}

}  // namespace quillery::platform
