/*
 * Tests for the platform file helpers. Each test makes a fresh folder under /tmp and drives the
 * atomic writers, the exclusive create, create_dirs, the regular-file readers and the temporary
 * sweeps, then checks contents, modes, error texts and the sorted folder listing. A replacement
 * fstat at the top lets one test inject an I/O error on a chosen descriptor. Forked children, a
 * pipe for handshakes and a sweeping thread play the part of other programs that hold, lock or
 * sweep the same files. The umask is process-wide, so the tests that set it put the old value
 * back.
 */
#include "platform/fs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/process.h"

// Lets one test make fstat fail on one descriptor, which no real file does on demand.
namespace {
// Thread-local, so only the thread that sets it sees failures; -1 matches no descriptor, which
// leaves fstat untouched.
thread_local int g_fstat_fails_on = -1;
}
// This definition interposes on the C library's fstat for calls in this process; dlsym(RTLD_NEXT)
// finds the next definition in lookup order, the library's own.
extern "C" int fstat(int fd, struct stat* st) noexcept {
  using Real = int (*)(int, struct stat*);
  // A local static, so the lookup runs once, on the first call, with thread-safe initialisation.
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fstat"));
  if (fd == g_fstat_fails_on) {
    errno = EIO;
    return -1;
  }
  return real(fd, st);
}

namespace quillery::platform {
namespace {

// mkdtemp fills in the six X's in place and creates the folder with mode 0700, so each test gets
// an empty folder of its own.
std::string temp_dir() {
  char buf[] = "/tmp/quillery-fs-XXXXXX";
  return mkdtemp(buf);
}

// Holds names only, sorted so that lists can be compared whatever the folder's order; the
// directory iterator leaves out "." and "..".
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Exclusive create, so a name that already exists fails the assertion; the ASSERT returns from
// this helper only.
void touch(const std::string& p) { ASSERT_TRUE(create_file_exclusive(p, "left over")); }

}  // namespace

// The defaults keep the target's 0600 and write through the link, which stays a link.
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
  // Errors read as the system text plus the errno value; the failed second create leaves "x" in
  // place.
  EXPECT_EQ(again.error(), "File exists (os error 17)");
  EXPECT_EQ(*read_file(file), "x");
  EXPECT_EQ(read_file(dir + "/missing").error(), "No such file or directory (os error 2)");
  // The lone byte 0xFF is never valid UTF-8: the byte writer takes it, and the text reader refuses
  // it.
  ASSERT_TRUE(write_file_atomic(dir + "/bad", "\xFF"));
  EXPECT_EQ(read_text_file(dir + "/bad").error(), "stream did not contain valid UTF-8");
  ASSERT_TRUE(create_dirs(dir + "/a/b/c"));
  EXPECT_TRUE(is_dir(dir + "/a/b/c"));
}

TEST(Fs, ReadFileReportsAFailedFstat) {
  auto dir = temp_dir();
  ASSERT_TRUE(write_file_atomic(dir + "/n.md", "text"));
  // The next descriptor read_file opens is the lowest free one.
  int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(probe);
  // The override is set just around this call and reset after it, so read_file(dir) below gets the
  // real fstat.
  g_fstat_fails_on = probe;
  auto r = read_file(dir + "/n.md");
  g_fstat_fails_on = -1;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Input/output error (os error 5)");
  EXPECT_EQ(read_file(dir).error(), "Is a directory (os error 21)");
}

// keep_mode false lets new_mode apply in full; follow_links false puts a regular file where the
// link was and leaves its old target as it was.
TEST(Fs, AtomicWriteOptionsForExecutables) {
  auto dir = temp_dir();
  std::string real = dir + "/real", link = dir + "/tool";
  ASSERT_TRUE(write_file_atomic(real, "old", {.new_mode = 0600}));
  ASSERT_EQ(symlink("real", link.c_str()), 0);
  // Not followed: the link itself becomes the new file, with the mode asked for.
  ASSERT_TRUE(write_file_atomic(link, "new", {.new_mode = 0755, .keep_mode = false, .follow_links = false}));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(*read_file(real), "old");
  EXPECT_EQ(*read_file(link), "new");
  // Only the two names remain, so no temporary is left beside them.
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"real", "tool"}));

  // Replacing a folder fails at the write step with EISDIR.
  auto onto_folder = replace_file(dir, "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().step, AtomicWriteStep::write);
  EXPECT_EQ(onto_folder.error().text, "Is a directory (os error 21)");
}

// Worked modes: 0666 & ~077 = 0600 for both kinds of new file, 0755 & ~077 = 0700, and under 027,
// 0666 & ~027 = 0640.
TEST(Fs, NewFilesGetWhatTheUmaskAllows) {
  auto dir = temp_dir();
  const mode_t old = ::umask(077);
  ASSERT_TRUE(write_file_atomic(dir + "/atomic", "x"));
  ASSERT_TRUE(create_file_exclusive(dir + "/exclusive", "x"));
  ASSERT_TRUE(write_file_atomic(dir + "/tool", "x", {.new_mode = 0755, .keep_mode = false}));
  ::umask(027);
  ASSERT_TRUE(write_file_atomic(dir + "/group", "x"));
  ::umask(old);
  for (auto [name, mode] : {std::pair{"atomic", 0600u}, {"exclusive", 0600u}, {"tool", 0700u}, {"group", 0640u}}) {
    struct stat st;
    ASSERT_EQ(::stat((dir + "/" + name).c_str(), &st), 0);
    // Masking with 07777 also catches stray setuid, setgid or sticky bits.
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
}

// The first replace finds "read" and succeeds; the second finds "mine", not "read", and is
// refused.
TEST(Fs, ReplaceOnlyIfUnchangedLeavesAChangedFileAlone) {
  auto dir = temp_dir();
  std::string file = dir + "/config.yml";
  ASSERT_TRUE(write_file_atomic(file, "read"));
  ASSERT_TRUE(replace_file(file, "mine", {.only_if_content = "read"}));
  EXPECT_EQ(*read_file(file), "mine");
  // Another program wrote it since it was read: nothing is replaced.
  auto refused = replace_file(file, "lost theirs", {.only_if_content = "read"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, AtomicWriteStep::changed);
  EXPECT_EQ(*read_file(file), "mine");
  // A missing file also counts as changed, and no file is created for it.
  EXPECT_EQ(replace_file(dir + "/gone.yml", "x", {.only_if_content = "read"}).error().step, AtomicWriteStep::changed);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"config.yml"});
}

// Another program appends by opening the file, then writing a moment later: a compared replace
// between the two would put its write into the file taken out. The replace waits for the
// writer to close, then sees the change and writes nothing.
TEST(Fs, AComparedReplaceWaitsForAWriterThatHasTheFileOpen) {
  auto dir = temp_dir();
  std::string file = dir + "/note.md";
  ASSERT_TRUE(write_file_atomic(file, "read\n"));
  {
    // F_SETLEASE works only where the filesystem grants leases to this user; without them the test
    // skips, and closing the probe drops the lease.
    int probe = ::open(file.c_str(), O_RDONLY);
    const bool leases = ::fcntl(probe, F_SETLEASE, F_RDLCK) == 0;
    ::close(probe);
    if (!leases) GTEST_SKIP() << "no file leases here";
  }
  int opened[2];
  ASSERT_EQ(::pipe(opened), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The child opens the file first, then signals over the pipe, so the file is already open when
    // the parent's replace starts; it appends 50 ms later.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
    char byte = 1;
    (void)!::write(opened[1], &byte, 1);
    ::usleep(50000);
    (void)!::write(fd, "theirs\n", 7);
    ::_exit(0);
  }
  // Blocks until the child has the file open.
  char byte = 0;
  ASSERT_EQ(::read(opened[0], &byte, 1), 1);
  auto r = replace_file(file, "mine\n", {.only_if_content = "read\n"});
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(opened[0]);
  ::close(opened[1]);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, AtomicWriteStep::changed);
  // The child's append landed in the original file, which the refused replace left in place.
  EXPECT_EQ(*read_file(file), "read\ntheirs\n");
}

// The file a compared replace takes out sits under the temporary's name until it is removed;
// a sweep of the folder (another process's, at its start) must take it for a live write, or
// a replace that succeeded would be reported as one that met a change.
TEST(Fs, AComparedReplaceIsNotUndoneByASweepMeanwhile) {
  auto dir = temp_dir();
  std::string file = dir + "/config.yml";
  ASSERT_TRUE(write_file_atomic(file, "0"));
  std::atomic<bool> done{false};
  // Sweeps without pause while the replaces run, to hit the moment a taken-out file sits under a
  // temporary name.
  std::thread sweeper([&] {
    while (!done) remove_stale_temporaries(dir);
  });
  int reported_changed = 0;
  for (int i = 1; i <= 400; ++i) {
    // Each replace compares against the previous number, so one refusal stops the chain;
    // sync_folder is off because no test here checks durability.
    auto r = replace_file(file, std::to_string(i), {.sync_folder = false, .only_if_content = std::to_string(i - 1)});
    if (!r) ++reported_changed;
    ASSERT_EQ(*read_file(file), std::to_string(r ? i : i - 1));
    if (!r) break;
  }
  done = true;
  sweeper.join();
  EXPECT_EQ(reported_changed, 0);
  // After the sweeper stops, no temporary is left.
  EXPECT_EQ(entries(dir), std::vector<std::string>{"config.yml"});
}

// A FIFO, a device or a socket where a file is written is left as it is: a rename would put a
// regular file in its place. (A FIFO of the test's own stands for them all.)
TEST(Fs, ReplaceLeavesWhatIsNoRegularFileAlone) {
  auto dir = temp_dir();
  // Both the FIFO and a link to it are refused at the write step; the FIFO stays and no temporary
  // is left.
  ASSERT_EQ(::mkfifo((dir + "/pipe.md").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("pipe.md", (dir + "/link.md").c_str()), 0);
  for (const char* name : {"pipe.md", "link.md"}) {
    auto r = replace_file(dir + "/" + name, "text");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().step, AtomicWriteStep::write);
  }
  struct stat st{};
  ASSERT_EQ(::lstat((dir + "/pipe.md").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"link.md", "pipe.md"}));
}

// Folders follow the umask as files do: a shared group keeps its write bit.
TEST(Fs, NewFoldersGetWhatTheUmaskAllows) {
  auto dir = temp_dir();
  // Worked modes: 0777 & ~002 = 0775, & ~022 = 0755, & ~077 = 0700. to_string prints the mask in
  // decimal, so the folders are m2, m18 and m63.
  for (auto [mask, mode] : {std::pair{mode_t(002), 0775u}, {mode_t(022), 0755u}, {mode_t(077), 0700u}}) {
    const mode_t old = ::umask(mask);
    std::string made = dir + "/m" + std::to_string(mask) + "/inner";
    auto r = create_dirs(made);
    ::umask(old);
    ASSERT_TRUE(r) << r.error();
    // Both the inner folder and its parent, which create_dirs made too, are checked.
    for (const std::string& p : {made, dir + "/m" + std::to_string(mask)}) {
      struct stat st{};
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode) << p;
    }
  }
}

// A run that was killed leaves its temporaries of settings.json and config.yml; the sweep of
// one file's temporaries leaves those of other programs in the same folder.
TEST(Fs, SweepOfOneFilesTemporaries) {
  auto dir = temp_dir();
  // Touched files are not locked, so they count as stale; the live temporary below holds its lock.
  for (const char* name : {".config.yml.tmp-Stale1", ".config.yml.tmp-Stale2", ".engine.db.tmp-Stale3", "config.yml"})
    touch(dir + "/" + name);
  auto live = TemporaryFile::beside(dir + "/config.yml");
  ASSERT_TRUE(live);
  // Only the two config.yml temporaries go: engine.db's has another target, and the live one is
  // locked.
  remove_stale_temporaries_of(dir + "/config.yml");
  std::vector<std::string> kept{".engine.db.tmp-Stale3", std::filesystem::path(live->path()).filename(), "config.yml"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(entries(dir), kept);
}

TEST(Fs, ReadRegularFileReadsNothingElse) {
  auto dir = temp_dir();
  ASSERT_TRUE(write_file_atomic(dir + "/note.md", "text"));
  ASSERT_EQ(::mkfifo((dir + "/fifo.md").c_str(), 0644), 0);
  // Through links, /dev/zero and /dev/urandom would never end if read whole; they are refused as
  // not regular.
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero.md").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/urandom", (dir + "/random.md").c_str()), 0);
  EXPECT_EQ(read_regular_file(dir + "/note.md")->content, "text");
  EXPECT_EQ(*read_regular_text_file(dir + "/note.md"), "text");
  ::testing::internal::CaptureStderr();
  struct Case {
    const char* name;
    std::size_t limit;
    const char* error;
  } cases[] = {
      {"fifo.md", kNoSizeLimit, "Invalid argument (os error 22)"},
      {"zero.md", kNoSizeLimit, "Invalid argument (os error 22)"},
      {"random.md", kNoSizeLimit, "Invalid argument (os error 22)"},
      {"note.md", 3, "File too large (os error 27)"},
      {"", kNoSizeLimit, "Is a directory (os error 21)"},
      {"missing.md", kNoSizeLimit, "No such file or directory (os error 2)"},
  };
  // "note.md" holds 4 bytes, over the limit of 3, so it fails with EFBIG.
  for (const auto& c : cases) EXPECT_EQ(read_regular_file(dir + "/" + c.name, c.limit).error(), c.error) << c.name;
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(dir + "/fifo.md was skipped: it is not a regular file\n"), std::string::npos) << said;
  EXPECT_NE(said.find(dir + "/note.md was skipped: it is larger than 3 bytes\n"), std::string::npos) << said;
  // Four lines: three for the non-regular files and one for the size; the folder and the missing
  // file print nothing.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 4) << said;
}

TEST(Fs, ReadOnlyFileIsRefusedUnlessAsked) {
  // Root passes permission checks, so the refusal cannot be seen there.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  auto dir = temp_dir();
  std::string file = dir + "/n.md";
  ASSERT_TRUE(write_file_atomic(file, "kept"));
  chmod(file.c_str(), 0444);
  EXPECT_EQ(write_file_atomic(file, "lost").error(), "Permission denied (os error 13)");
  EXPECT_EQ(*read_file(file), "kept");
  // The rename still succeeds, as it needs write permission on the folder, not on the file.
  ASSERT_TRUE(write_file_atomic(file, "replaced", {.refuse_read_only = false}));
  EXPECT_EQ(*read_file(file), "replaced");
}

TEST(Fs, TemporaryNamesAreOnlyOurOwn) {
  struct Case {
    const char* name;
    bool ours;
  } cases[] = {
      {".note.md.tmp-AbC123", true},    {"..section.md.tmp-x9Y8z7", true}, {".settings.json.tmp-000000", true},
      {".n.tmp-zzzzzz", true},          {"note.md.tmp-AbC123", false},     {".note.md.tmp-AbC12", false},
      {".note.md.tmp-AbC1234", false},  {".note.md.tmp-AbC12_", false},    {".note.md.tmp.AbC123", false},
      {"..tmp-AbC123", false},          {".note.md.TMP-AbC123", false},    {".note.md", false},
      {".note.md.tmp-AbC12\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_temporary_name(c.name), c.ours) << c.name;
}

TEST(Fs, SweepRemovesOnlyStaleTemporariesOfOurs) {
  auto dir = temp_dir();
  ASSERT_TRUE(write_file_atomic(dir + "/note.md", "note"));
  touch(dir + "/.note.md.tmp-Stale1");
  // Files of the user's that merely look alike.
  for (const char* name : {"note.md.tmp-Stale2", ".note.md.tmp-Stale", ".note.md.tmp.Stale3", ".note.md.tmp-Stale44"})
    touch(dir + "/" + name);
  ASSERT_EQ(mkdir((dir + "/.folder.tmp-Stale5").c_str(), 0755), 0);
  ASSERT_EQ(symlink("note.md", (dir + "/.link.tmp-Stale6").c_str()), 0);

  // A temporary that is still being written, here or in another process, stays.
  auto live = TemporaryFile::beside(dir + "/other.md");
  ASSERT_TRUE(live);
  std::string live_name = std::filesystem::path(live->path()).filename();
  EXPECT_TRUE(is_temporary_name(live_name));

  // Only .note.md.tmp-Stale1 goes: it matches, is a regular file and is unlocked. The folder and
  // the link have matching names but stay, and Stale44 has seven characters.
  remove_stale_temporaries(dir);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{".folder.tmp-Stale5", ".link.tmp-Stale6", ".note.md.tmp-Stale",
                                                    ".note.md.tmp-Stale44", ".note.md.tmp.Stale3", live_name,
                                                    "note.md", "note.md.tmp-Stale2"}));
  EXPECT_EQ(*read_file(dir + "/note.md"), "note");
}

TEST(Fs, TemporaryOfAKilledWriterIsSwept) {
  auto dir = temp_dir();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child creates the temporary and holds its lock; pause keeps it alive until the kill.
    auto tmp = TemporaryFile::beside(dir + "/big.md");
    (void)!::write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  remove_stale_temporaries(dir);
  ASSERT_EQ(entries(dir).size(), 1u) << "a live writer's temporary stays";
  // SIGKILL skips the child's TemporaryFile destructor, so the file stays; the lock goes when the
  // process dies, and the next sweep removes it.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  remove_stale_temporaries(dir);
  EXPECT_TRUE(entries(dir).empty());
  close(ready[0]);
  close(ready[1]);
}

TEST(Fs, WriteLeavesNoTemporaryAndSweepsWhenAsked) {
  auto dir = temp_dir();
  touch(dir + "/.a.md.tmp-Stale1");
  // Without sweep_folder the earlier stale temporary is left.
  ASSERT_TRUE(write_file_atomic(dir + "/b.md", "b"));
  EXPECT_EQ(entries(dir), (std::vector<std::string>{".a.md.tmp-Stale1", "b.md"}));
  ASSERT_TRUE(write_file_atomic(dir + "/b.md", "b2", {.sweep_folder = true}));
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"b.md"}));
  EXPECT_EQ(*read_file(dir + "/b.md"), "b2");
}

// A child started while a file is being written must not inherit it, nor our /dev/null.
TEST(Fs, ChildrenInheritNoDescriptorOfOurs) {
  // Descriptors this test binary itself inherited go on to its children; they are not ours.
  std::vector<int> inherited;
  // Descriptors that are already inheritable before the test are recorded, so they are not counted
  // against the helpers.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename());
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) inherited.push_back(fd);
  }
  auto dir = temp_dir();
  auto tmp = TemporaryFile::beside(dir + "/n.md");
  ASSERT_TRUE(tmp);
  EXPECT_TRUE(fcntl(tmp->fd(), F_GETFD) & FD_CLOEXEC);
  // find lists its own descriptors with their link targets (%l), one "fd target" per line.
  auto run = run_process({"find", "/proc/self/fd/", "-mindepth", "1", "-printf", "%f %l\\n"});
  ASSERT_TRUE(run) << run.error();
  const std::string& listing = run->stdout_bytes;
  for (std::string_view rest = listing; !rest.empty();) {
    auto line = rest.substr(0, rest.find('\n'));
    // The min covers a last line with no newline.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    int fd = std::stoi(std::string(line.substr(0, line.find(' '))));
    // Descriptor 0 is skipped, so /dev/null as standard input passes.
    if (fd == 0 || std::find(inherited.begin(), inherited.end(), fd) != inherited.end()) continue;
    EXPECT_FALSE(line.ends_with(" /dev/null") || line.ends_with(" " + tmp->path())) << listing;
  }
}

}  // namespace quillery::platform
