/*
 * Drives the git helpers against real repositories built in temporary folders, plus table tests
 * for the pure text parsers. A global environment gives every test a private HOME and git
 * configuration, and each GitTest gets its own temporary folder whose "vault" subfolder is the
 * brain. The tests check that the readers answer with empty results instead of failing, use names
 * as they are on disk, never run the brain's configured programs and never write its index. They
 * also check that commits pass the message as one argument, and that a hanging git is killed
 * within the time-out.
 */
#include "git/git.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/fs.h"
#include "platform/process.h"

namespace quillery::git {

// Lets gtest print a ChangedFile or GitStatus as its JSON text when an EXPECT_EQ fails; they sit
// in the types' namespace so argument-dependent lookup finds them.
std::ostream& operator<<(std::ostream& os, const ChangedFile& f) { return os << nlohmann::ordered_json(f).dump(); }
std::ostream& operator<<(std::ostream& os, const GitStatus& s) { return os << nlohmann::ordered_json(s).dump(); }

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// mkdtemp replaces the XXXXXX in the buffer in place, so the returned template is the created
// folder's path; a failure is reported but not fatal, and the unchanged template comes back.
std::string make_temp_dir() {
  std::string tmpl = (stdfs::temp_directory_path() / "quillery-git-XXXXXX").string();
  char* d = mkdtemp(tmpl.data());
  EXPECT_NE(d, nullptr);
  return tmpl;
}

// Real git, isolated from this machine's configuration: a private global file, no system
// file, and a temporary HOME.
class GitEnvironment : public ::testing::Environment {
 public:
  // Runs once before any test. With HOME, GIT_CONFIG_GLOBAL and GIT_CONFIG_NOSYSTEM set, git reads
  // only this file, so commits have an author and `init` names the branch main whatever the
  // machine's own settings are.
  void SetUp() override {
    root_ = make_temp_dir();
    std::string global = root_ + "/gitconfig";
    ASSERT_TRUE(platform::write_file_atomic(global,
                                            "[user]\n\tname = Test\n\temail = test@example.invalid\n"
                                            "[init]\n\tdefaultBranch = main\n"));
    setenv("HOME", root_.c_str(), 1);
    setenv("GIT_CONFIG_GLOBAL", global.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  void TearDown() override { stdfs::remove_all(root_); }

 private:
  std::string root_;
};
// Registering at static initialisation puts the environment in place before RUN_ALL_TESTS; gtest
// takes ownership of the object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new GitEnvironment);

// Replaces PATH for the life of the guard.
class PathGuard {
 public:
  // Tests point PATH at `dir + "/empty-bin"`, a folder that is never created, so that no `git` can
  // be found.
  explicit PathGuard(const std::string& value) {
    const char* old = std::getenv("PATH");
    saved_ = old ? old : "";
    setenv("PATH", value.c_str(), 1);
  }
  ~PathGuard() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// Turns success into a readable string so that EXPECT_EQ on an error message still prints
// something useful when the call succeeds.
std::string error_of(const Result<void>& r) { return r ? std::string("(success)") : r.error(); }

void write(const std::string& p, std::string_view content) {
  stdfs::create_directories(stdfs::path(p).parent_path());
  ASSERT_TRUE(platform::write_file_atomic(p, content));
}

// Used for fake git programs and hooks; the file must be executable to be run through PATH or as a
// hook.
void write_script(const std::string& p, std::string_view body) {
  write(p, body);
  ::chmod(p.c_str(), 0755);
}

// Runs real git for the fixtures, not the code under test. args[3] is the subcommand because
// "git", "-C" and the folder were just put in front of it; stdout comes back, or "" when git could
// not start.
std::string run(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", dir});
  auto r = platform::run_process(args);
  EXPECT_TRUE(r && r->success()) << args[3] << ": " << (r ? r->stderr_bytes : r.error());
  return r ? r->stdout_bytes : "";
}

// Keeps the brain in a "vault" subfolder, so the fake PATH folders, the outside target files and
// the hook marker live beside it and never show up in its status.
class GitTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir(); }
  void TearDown() override {
    // The git time-out is process-wide, so a test that shortens it must not leak the shorter limit
    // into later tests.
    set_git_timeout(60s);
    stdfs::remove_all(dir);
  }
  std::string vault() const { return dir + "/vault"; }
  void init_repo() {
    stdfs::create_directories(vault());
    run(vault(), {"init", "-q"});
  }
  void commit_all() {
    run(vault(), {"add", "-A"});
    run(vault(), {"commit", "-q", "-m", "base"});
  }

  std::string dir;
};

TEST(GitLines, SplitAndCount) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\r", {"a\r"}},  // only a CR before a LF is dropped
  };
  // An empty text gives no lines, a final '\n' adds no empty line ("\n\n" gives two empty lines,
  // not three), and a lone '\r' stays part of the line.
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

TEST(GitPorcelain, ParseLine) {
  struct Case {
    std::string_view line;
    std::optional<ChangedFile> want;
  } cases[] = {
      {"M", std::nullopt},
      {"?? ", std::nullopt},
      {" M a.md", ChangedFile{"a.md", "a.md", "modified"}},
      {"A  s/new.md", ChangedFile{"s/new.md", "new.md", "added"}},
      {"?? s/x.md", ChangedFile{"s/x.md", "x.md", "added"}},
      {" D gone.md", ChangedFile{"gone.md", "gone.md", "deleted"}},
      {"D  gone.md", ChangedFile{"gone.md", "gone.md", "deleted"}},
      {"AM a.md", ChangedFile{"a.md", "a.md", "modified"}},
      {"AD a.md", ChangedFile{"a.md", "a.md", "modified"}},
      {"UU a.md", ChangedFile{"a.md", "a.md", "modified"}},
      {"T  a.md", ChangedFile{"a.md", "a.md", "modified"}},
      {"R  old.md -> dir/new.md", ChangedFile{"old.md -> dir/new.md", "new.md", "modified"}},
      {"R  old.md -> new.md", ChangedFile{"old.md -> new.md", "old.md -> new.md", "modified"}},
      {"?? newdir/", ChangedFile{"newdir/", "", "added"}},
      {"?? \"\\303\\251.md\"", ChangedFile{"\"\\303\\251.md\"", "\"\\303\\251.md\"", "added"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_porcelain_line(c.line), c.want) << c.line;
}

// Each case wipes the vault and rebuilds it. Going by the expectations, has_gitignore is false
// without .git and false when git is missing, but true when git runs and fails (a .git that is a
// plain file).
TEST_F(GitTest, StatusCases) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    bool git_on_path;
    GitStatus want;
  };
  const std::string v = vault();
  Case cases[] = {
      {"no .git, with .gitignore",
       [&] {
         stdfs::create_directories(v);
         write(v + "/.gitignore", "*\n");
       },
       true, {false, false, 0, 0, false}},
      {"git missing",
       [&] {
         init_repo();
         write(v + "/.gitignore", "*\n");
       },
       false, {false, false, 0, 0, false}},
      {"broken repository",
       [&] {
         stdfs::create_directories(v);
         write(v + "/.git", "not a repository\n");
         write(v + "/.gitignore", "x\n");
       },
       true, {false, false, 0, 0, true}},
      {"clean", [&] {
         init_repo();
         write(v + "/a.md", "a\n");
         commit_all();
       },
       true, {true, false, 0, 0, false}},
      {"no commit yet, untracked notes of 2, 5 and 0 lines",
       [&] {
         init_repo();
         write(v + "/a.md", "1\n2\n");
         // b.md has no final line feed and still counts 5 lines, and the empty c.md counts 0,
         // giving 2 + 5 + 0 = 7 insertions.
         write(v + "/b.md", "1\n2\n3\n4\n5");
         write(v + "/c.md", "");
       },
       true, {true, true, 7, 0, false}},
      {"tracked changes and an untracked accented note; an untracked folder and a binary file count nothing",
       [&] {
         init_repo();
         write(v + "/a.md", "one\ntwo\nthree\n");
         write(v + "/bin.dat", std::string("\0\1\2", 3));
         write(v + "/.gitignore", "");
         commit_all();
         // Tracked a.md: "two" becomes "2" (1 insertion, 1 deletion), then "four" and "five" are
         // added (2 more). The binary bin.dat's "-" counts 0, newdir/ counts nothing and latin1.md
         // counts nothing, while the untracked "quoted by git" note adds 1. That gives 4
         // insertions and 1 deletion; the committed .gitignore makes has_gitignore true.
         write(v + "/a.md", "one\n2\nthree\nfour\nfive\n");
         write(v + "/bin.dat", std::string("\0\3\4", 3));
         write(v + "/newdir/n.md", "x\ny\n");
         write(v + "/\xC3\xA9.md", "quoted by git\n");
         write(v + "/latin1.md", "\xE9\n");
       },
       true, {true, true, 4, 1, true}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(v);
    c.setup();
    std::optional<PathGuard> path;
    // PATH is swapped only after setup, because setup itself needs git; the guard ends with the
    // loop iteration.
    if (!c.git_on_path) path.emplace(dir + "/empty-bin");
    auto got = get_git_status(v);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(GitTest, ChangedFilesFromRealRepository) {
  init_repo();
  const std::string v = vault();
  write(v + "/keep.md", "k\n");
  write(v + "/gone.md", "g\n");
  write(v + "/s/old.md", "o\n");
  write(v + "/mod.md", "m\n");
  commit_all();
  write(v + "/mod.md", "changed\n");
  // Gives one change of each kind: a deleted, a modified and a renamed file, a staged file that
  // has changed again, and an untracked folder. keep.md is left untouched so it must not appear.
  stdfs::remove(v + "/gone.md");
  run(v, {"mv", "s/old.md", "s/renamed.md"});
  write(v + "/staged.md", "s\n");
  run(v, {"add", "staged.md"});
  write(v + "/staged.md", "s2\n");
  write(v + "/newdir/inner.md", "i\n");

  auto got = get_git_changed_files(v);
  ASSERT_TRUE(got);
  // The order is git's: tracked entries by path, then untracked ones. The new folder is one
  // "newdir/" entry instead of its inner file.
  std::vector<ChangedFile> want{
      {"gone.md", "gone.md", "deleted"},
      {"mod.md", "mod.md", "modified"},
      {"s/old.md -> s/renamed.md", "renamed.md", "modified"},
      {"staged.md", "staged.md", "modified"},
      {"newdir/", "", "added"},
  };
  EXPECT_EQ(*got, want);

  nlohmann::ordered_json j = (*got)[0];
  EXPECT_EQ(j.dump(), R"({"path":"gone.md","filename":"gone.md","status":"deleted"})");
}

// Git quotes names with spaces, accents or quote characters in its plain output; the list,
// the counts and the diffs must use the names as they are on disk.
TEST_F(GitTest, NamesAsTheUserWroteThem) {
  init_repo();
  const std::string v = vault();
  const std::string cafe = "caf\xC3\xA9.md";
  const std::string quoted = "say \"hi\".md";
  write(v + "/s/Meeting notes.md", "agenda\n");
  write(v + "/s/old name.md", "moved text\n");
  commit_all();
  // The two untracked notes have 2 and 1 lines, and the staged rename carries no line changes, so
  // the status below counts 1 + 2 + 1 = 4 insertions.
  write(v + "/s/Meeting notes.md", "agenda\nminutes\n");
  run(v, {"mv", "s/old name.md", "s/new " + cafe});
  write(v + "/" + cafe, "one\ntwo\n");
  write(v + "/" + quoted, "three\n");

  auto files = get_git_changed_files(v).value();
  std::vector<ChangedFile> want{
      {"s/Meeting notes.md", "Meeting notes.md", "modified"},
      {"s/old name.md -> s/new " + cafe, "new " + cafe, "modified"},
      {cafe, cafe, "added"},
      {quoted, quoted, "added"},
  };
  EXPECT_EQ(files, want);

  // One tracked line added, plus the three lines of the two untracked notes.
  EXPECT_EQ(get_git_status(v).value(), (GitStatus{true, true, 4, 0, false}));

  // Each diff must show the user's own name: the tracked edit, the rename header, and a made-up
  // diff for each untracked note.
  struct Case {
    std::string path;
    std::string contains;
  } diffs[] = {
      {"s/Meeting notes.md", " agenda\n+minutes\n"},
      {"s/old name.md -> s/new " + cafe, "rename to s/new " + cafe},
      {cafe, "+++ b/" + cafe + "\n@@ -0,0 +1,2 @@\n+one\n+two"},
      {quoted, "+three"},
  };
  for (const auto& d : diffs) {
    std::string diff = get_git_file_diff(v, d.path).value();
    EXPECT_NE(diff.find(d.contains), std::string::npos) << d.path << ":\n" << diff;
  }
  // A name that merely looks like a rename is no way into another file's diff.
  EXPECT_EQ(get_git_file_diff(v, "x.md -> s/Meeting notes.md").value(), "");
}

TEST(GitPorcelain, EntriesOfTheNulSeparatedForm) {
  using namespace std::string_literals;
  EXPECT_EQ(porcelain_lines(""), std::vector<std::string>{});
  // In the -z form, a rename's new name comes first and its old name in the next NUL field; they
  // are joined as "old -> new". A line feed inside a name stays part of that name.
  EXPECT_EQ(porcelain_lines(" M a b.md\0?? \"q\".md\0R  new.md\0old.md\0D  gone\n.md\0"s),
            (std::vector<std::string>{" M a b.md", "?? \"q\".md", "R  old.md -> new.md", "D  gone\n.md"}));
  // A rename cut off before its old name is still listed under its new one.
  EXPECT_EQ(porcelain_lines("R  new.md\0"s), std::vector<std::string>{"R  new.md"});
}

// .value() would throw on a failed Result, so these calls also prove that the reader succeeds with
// an empty list, both outside a repository and without git.
TEST_F(GitTest, ChangedFilesEmptyWhenGitFailsOrIsMissing) {
  stdfs::create_directories(vault());
  EXPECT_EQ(get_git_changed_files(vault()).value(), std::vector<ChangedFile>{});
  init_repo();
  write(vault() + "/a.md", "a\n");
  PathGuard path(dir + "/empty-bin");
  EXPECT_EQ(get_git_changed_files(vault()).value(), std::vector<ChangedFile>{});
}

TEST_F(GitTest, StatusJsonKeysInOrder) {
  nlohmann::ordered_json j = GitStatus{true, true, 7, 2, false};
  EXPECT_EQ(j.dump(), R"({"enabled":true,"dirty":true,"insertions":7,"deletions":2,"has_gitignore":false})");
}

// Untracked files get a diff made from their text: a /dev/null header, a b/ name exactly as the
// caller gave it, and a hunk "@@ -0,0 +1,N @@" where N is the line count from split_lines.
TEST_F(GitTest, FileDiffFromGitAndMadeUp) {
  init_repo();
  const std::string v = vault();
  write(v + "/t.md", "old\n");
  write(v + "/-p", "dash\n");
  commit_all();
  write(v + "/t.md", "new\n");
  write(v + "/-p", "dash changed\n");
  write(v + "/x.md", "a\nb");
  // The CRLF file gives the same diff as x.md, because split_lines drops each '\r' before a '\n'.
  write(v + "/y.md", "a\r\nb\r\n");
  write(v + "/empty.md", "");
  write(v + "/latin1.md", "\xE9\n");
  stdfs::create_directories(dir + "/outside");
  write(dir + "/outside/o.md", "secret\n");
  // link.md points outside the vault; it is expected to give "", just as the direct outside paths
  // do.
  stdfs::create_symlink(dir + "/outside/o.md", v + "/link.md");

  std::string tracked = get_git_file_diff(v, "t.md").value();
  EXPECT_NE(tracked.find("-old\n+new\n"), std::string::npos) << tracked;

  struct Case {
    std::string file;
    std::string want;
  } cases[] = {
      {"x.md", "--- /dev/null\n+++ b/x.md\n@@ -0,0 +1,2 @@\n+a\n+b"},
      {"y.md", "--- /dev/null\n+++ b/y.md\n@@ -0,0 +1,2 @@\n+a\n+b"},
      {"./x.md", "--- /dev/null\n+++ b/./x.md\n@@ -0,0 +1,2 @@\n+a\n+b"},
      {v + "/x.md", "--- /dev/null\n+++ b/" + v + "/x.md\n@@ -0,0 +1,2 @@\n+a\n+b"},
      {"empty.md", "--- /dev/null\n+++ b/empty.md\n@@ -0,0 +1,0 @@\n"},
      {"missing.md", ""},
      {"latin1.md", ""},
      {"newdir", ""},
      {"../outside/o.md", ""},
      {dir + "/outside/o.md", ""},
      {"link.md", ""},
      // A pattern is one literal path, never a wildcard over the tracked files.
      {"*.md", ""},
      {":(top)t.md", ""},
  };
  // Made after the untracked notes were written, so that "newdir" exists as an empty folder when
  // its case runs.
  stdfs::create_directories(v + "/newdir");
  for (const auto& c : cases) EXPECT_EQ(get_git_file_diff(v, c.file).value(), c.want) << c.file;

  // A path that looks like an option is still a path.
  std::string dash = get_git_file_diff(v, "-p").value();
  EXPECT_NE(dash.find("+dash changed\n"), std::string::npos) << dash;

  // Without git the made-up diff still serves untracked files.
  PathGuard path(dir + "/empty-bin");
  EXPECT_EQ(get_git_file_diff(v, "x.md").value(), "--- /dev/null\n+++ b/x.md\n@@ -0,0 +1,2 @@\n+a\n+b");
}

TEST_F(GitTest, ReadingNeverRunsTheBrainsConfiguredPrograms) {
  init_repo();
  const std::string v = vault();
  const std::string marker = dir + "/ran";
  const std::string hook = dir + "/hook.sh";
  // Every run of the hook appends to the marker file, so the marker's existence shows that git
  // started a configured program.
  write_script(hook, "#!/bin/sh\necho \"$0 $*\" >> '" + marker + "'\ncat \"$1\" 2>/dev/null\n");
  write(v + "/a.md", "one\n");
  write(v + "/b.txt", "one\n");
  write(v + "/.gitattributes", "*.md diff=conv filter=my.driver\n*.txt filter=other\n");
  commit_all();
  // Covers each way this config could start a program: fsmonitor, external diff, text conversion,
  // pager, a required clean filter and a long-running process filter.
  run(v, {"config", "core.fsmonitor", hook});
  run(v, {"config", "diff.external", hook});
  run(v, {"config", "diff.conv.textconv", hook});
  run(v, {"config", "core.pager", hook});
  run(v, {"config", "filter.my.driver.clean", hook});
  run(v, {"config", "filter.my.driver.required", "true"});
  run(v, {"config", "filter.other.process", hook});
  write(v + "/a.md", "two\n");
  write(v + "/b.txt", "two\n");

  // The fixture is live: plain git runs the configured programs.
  for (auto args : {std::vector<std::string>{"status"}, {"diff", "HEAD"}}) {
    args.insert(args.begin(), {"git", "-C", v});
    ASSERT_TRUE(platform::run_process(args));
    ASSERT_TRUE(platform::exists(marker)) << args[3];
    stdfs::remove(marker);
  }

  // a.md and b.txt each changed "one" into "two", which gives 2 insertions, 2 deletions and 2
  // changed files.
  auto status = get_git_status(v);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->dirty);
  EXPECT_EQ(status->insertions, 2u);
  EXPECT_EQ(status->deletions, 2u);
  EXPECT_EQ(get_git_changed_files(v).value().size(), 2u);
  std::string diff = get_git_file_diff(v, "a.md").value();
  EXPECT_NE(diff.find("-one\n+two\n"), std::string::npos) << diff;
  // Checked after all three readers have run, so none of them may have started the hook.
  EXPECT_FALSE(platform::exists(marker));
}

// A commit made in a terminal while the app reads the brain must not meet the index locked:
// reading never writes the index, even when its stat data is out of date.
TEST_F(GitTest, ReadingLeavesTheIndexAsItWas) {
  init_repo();
  const std::string v = vault();
  write(v + "/a.md", "one\n");
  commit_all();
  const auto index = stdfs::path(v) / ".git" / "index";
  // The file's times change, its text does not: a plain status would refresh the index.
  stdfs::last_write_time(v + "/a.md", stdfs::last_write_time(v + "/a.md") + 5s);
  // The time and the bytes of the index are both kept, so that any rewrite by a reader, even one
  // leaving the same content, fails the check.
  const auto before = stdfs::last_write_time(index);
  const std::string bytes = platform::read_file(index.string()).value();

  auto status = get_git_status(v);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->dirty);
  EXPECT_TRUE(get_git_changed_files(v).value().empty());
  EXPECT_EQ(stdfs::last_write_time(index), before);
  EXPECT_EQ(platform::read_file(index.string()).value(), bytes);
}

// Messages that look like options must reach git as text, never as flags; each loop changes
// note.md so that there is always something to commit.
TEST_F(GitTest, CommitMessagesAreOneArgument) {
  init_repo();
  const std::string v = vault();
  const std::string messages[] = {"Update brain", "--amend", "-a", "first line\n\nbody -m x"};
  int n = 0;
  for (const auto& msg : messages) {
    SCOPED_TRACE(msg);
    write(v + "/note.md", "version " + std::to_string(n++) + "\n");
    auto out = git_commit(v, msg);
    ASSERT_TRUE(out) << out.error();
    EXPECT_NE(out->find("1 file changed"), std::string::npos) << *out;
    // `log --format=%B` prints the whole message, and the test expects it followed by "\n\n". Four
    // commits in total show that "--amend" did not amend.
    EXPECT_EQ(run(v, {"log", "-1", "--format=%B"}), msg + "\n\n");
  }
  EXPECT_EQ(run(v, {"rev-list", "--count", "HEAD"}), "4\n");
}

TEST_F(GitTest, CommitFailures) {
  stdfs::create_directories(vault());
  auto not_repo = git_commit(vault(), "m");
  ASSERT_FALSE(not_repo);
  EXPECT_TRUE(not_repo.error().starts_with("git add failed: fatal: not a git repository")) << not_repo.error();

  init_repo();
  write(vault() + "/a.md", "a\n");
  commit_all();
  // Git reports "nothing to commit" on standard output only.
  auto nothing = git_commit(vault(), "m");
  ASSERT_FALSE(nothing);
  // The error is the stage name plus git's standard error, and that is empty for "nothing to
  // commit".
  EXPECT_EQ(nothing.error(), "git commit failed: ");

  write(vault() + "/a.md", "b\n");
  write_script(vault() + "/.git/hooks/pre-commit", "#!/bin/sh\necho refused by hook >&2\nexit 1\n");
  auto hooked = git_commit(vault(), "m");
  ASSERT_FALSE(hooked);
  EXPECT_EQ(hooked.error(), "git commit failed: refused by hook\n");
  // Nothing is undone: the change stays staged.
  EXPECT_EQ(run(vault(), {"diff", "--cached", "--name-only"}), "a.md\n");

  PathGuard path(dir + "/empty-bin");
  auto missing = git_commit(vault(), "m");
  ASSERT_FALSE(missing);
  // When git cannot start, the error carries the system's own text.
  EXPECT_EQ(missing.error(), "git add failed: No such file or directory (os error 2)");
}

// A fake git prints a partial line and then hangs. Its `exec` replaces the shell with sleep, so
// killing the started process ends the hang. With a 500 ms limit the four calls must finish well
// before the 30 s sleep would.
TEST_F(GitTest, HangingGitIsEndedAndAnsweredAsAFailedRun) {
  stdfs::create_directories(vault() + "/.git");
  write(vault() + "/.gitignore", "");
  write(vault() + "/x.md", "a\n");
  write_script(dir + "/bin/git", "#!/bin/sh\necho partial\nexec /bin/sleep 30\n");
  PathGuard path(dir + "/bin");
  set_git_timeout(500ms);

  auto start = std::chrono::steady_clock::now();
  // The timed-out status is a failed run: not enabled, yet has_gitignore is true. The file diff
  // still comes from the made-up path, and the commit stops at its `git add` stage.
  EXPECT_EQ(get_git_status(vault()).value(), (GitStatus{false, false, 0, 0, true}));
  EXPECT_EQ(get_git_changed_files(vault()).value(), std::vector<ChangedFile>{});
  EXPECT_EQ(get_git_file_diff(vault(), "x.md").value(), "--- /dev/null\n+++ b/x.md\n@@ -0,0 +1,1 @@\n+a");
  auto commit = git_commit(vault(), "m");
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error(), "git add failed: git did not finish within the time limit");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(GitTest, SeedGitignore) {
  const std::string v = vault();
  stdfs::create_directories(v);
  ASSERT_TRUE(seed_gitignore(v));
  auto text = platform::read_file(v + "/.gitignore").value();
  // 132 is the byte length of kDefaultGitignore, which must end in a line feed.
  EXPECT_EQ(text.size(), 132u);
  EXPECT_EQ(text, kDefaultGitignore);
  EXPECT_EQ(text.back(), '\n');

  write(v + "/.gitignore", "mine\n");
  auto again = seed_gitignore(v);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ".gitignore already exists");
  EXPECT_EQ(platform::read_file(v + "/.gitignore").value(), "mine\n");

  stdfs::remove(v + "/.gitignore");
  // A folder named .gitignore also counts as already existing.
  stdfs::create_directories(v + "/.gitignore");
  EXPECT_EQ(error_of(seed_gitignore(v)), ".gitignore already exists");

  EXPECT_EQ(error_of(seed_gitignore(dir + "/missing")),
            "Failed to write .gitignore: No such file or directory (os error 2)");

  // A dangling link is not followed to create a file elsewhere.
  stdfs::remove(v + "/.gitignore");
  // The link's target is never created, so writing through it would make a file outside the vault.
  stdfs::create_symlink(dir + "/elsewhere", v + "/.gitignore");
  EXPECT_TRUE(error_of(seed_gitignore(v)).starts_with("Failed to write .gitignore: "));
  EXPECT_FALSE(stdfs::exists(dir + "/elsewhere"));
}

}  // namespace
}  // namespace quillery::git
