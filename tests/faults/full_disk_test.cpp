// Every write command on a file system that is full, and on one that is read-only: it answers
// the system's error text, and every file it would have replaced keeps its old text.
//
// The small file systems are tmpfs mounts in a private mount namespace (a user namespace where
// the machine allows one, so no root is needed). Where neither can be had, those tests are
// skipped; the file-size limit test needs nothing and always runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "host/app.h"
#include "lib/app_state.h"
#include "lib/commands.h"
#include "search/active_search.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quillery::host::json;

bool g_private_mounts = false;
std::string g_root;  // fixed for the whole run: the process's environment points into it

bool write_proc(const char* file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  return static_cast<bool>(out.flush());
}

// Must run while the process has a single thread.
bool enter_private_mounts() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
    if (!write_proc("/proc/self/setgroups", "deny") || !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  } else if (unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Every file below `dir` with its text, hidden ones included.
std::map<std::string, std::string> snapshot(const std::string& dir, const std::string& except = "") {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && it->path() != except) out[it->path().string()] = quillery::testing::read_file(it->path());
  }
  return out;
}

std::vector<std::string> temporaries(const std::string& dir) {
  static const std::regex ours(R"(\..+\.tmp-[A-Za-z0-9]{6})");
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (std::regex_match(e.path().filename().string(), ours)) out.push_back(e.path());
  }
  return out;
}

struct Answer {
  bool ok = false;
  json body;
};

class Faults : public ::testing::Test {
 protected:
  const std::string top = g_root + "/fs";
  const std::string brain = top + "/brain";
  const std::string work = brain + "/work";
  const std::string other = brain + "/other";
  const std::string big_body = std::string(300 * 1024, 'b');

  void SetUp() override {
    auto state = std::make_shared<quillery::lib::AppState>();
    state->pending_open = std::make_shared<quillery::lib::PendingOpen>();
    app_.manage(state);
    app_.set_command_handler(quillery::lib::dispatch_command);
  }

  void TearDown() override {
    app_.state<quillery::lib::AppState>().search.reset();  // its files are on the mount
    if (mounted_) umount2(top.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(top, ec);
  }

  // A fresh tmpfs at `top`; false when this machine gives us no private mounts.
  bool mount_small(const std::string& options) {
    if (!g_private_mounts) return false;
    fs::create_directories(top);
    mounted_ = mount("quillery-faults", top.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted_;
  }

  void remount_read_only() {
    ASSERT_EQ(mount(nullptr, top.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
  }

  Answer call(const std::string& name, json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    app_.invoke(quillery::host::Call(name, std::move(args), [promise](bool ok, const json& body) {
      promise->set_value({ok, body});
    }));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    return future.get();
  }

  // A brain with two sections, its section files, the settings and config.yml, all written
  // through the commands while there is room.
  void make_brain() {
    quillery::testing::write_file(work + "/a.md", "---\ncreated: 2024-01-01T00:00:00\n---\n\nold a");
    quillery::testing::write_file(work + "/big.md", "---\ncreated: 2024-01-01T00:00:00\n---\n\n" + big_body);
    quillery::testing::write_file(other + "/o.md", "old o");
    quillery::testing::write_file(top + "/mnemora/config.yml", "brains:\n  one:\n    path: " + brain + "\n  two:\n    path: " + brain +
                                         "\nactiveBrain: one\n");
    ASSERT_TRUE(call("set_section_metadata", {{"sectionPath", work}, {"title", "Work"}, {"color", "#e8a849"}}).ok);
    ASSERT_TRUE(call("set_sort_preference", {{"sectionPath", other}, {"sort", "modified-desc"}}).ok);
    ASSERT_TRUE(call("save_section_order", {{"order", {"work", "other"}}}).ok);
    ASSERT_TRUE(call("set_theme", {{"theme", "dark"}}).ok);
  }

  struct Write {
    const char* command;
    json args;
  };

  // The commands that must write a file's content (or create a file) to succeed.
  std::vector<Write> content_writes() const {
    return {
        {"write_note", {{"path", work + "/a.md"}, {"content", "new a " + std::string(64 * 1024, 'n')}}},
        {"write_note", {{"path", work + "/big.md"}, {"content", big_body + " and more"}}},
        {"write_note", {{"path", work + "/fresh.md"}, {"content", "fresh"}}},
        {"create_note", {{"sectionPath", work}, {"name", "made"}}},
        {"create_note_smart", {{"sectionPath", work}}},
        {"rename_section", {{"path", work}, {"newName", "Renamed"}}},
        {"set_section_metadata", {{"sectionPath", work}, {"title", "T"}, {"color", nullptr}}},
        {"set_sort_preference", {{"sectionPath", work}, {"sort", "created-asc"}}},
        {"set_last_note", {{"sectionPath", work}, {"notePath", work + "/a.md"}}},
        {"save_section_order", {{"order", {"other", "work"}}}},
        {"set_theme", {{"theme", "light"}}},
        {"set_editor_settings", {{"settings", {{"font_size", 20}}}}},
        {"save_session_state", {{"section", "work"}, {"note", work + "/a.md"}, {"cursorPos", 3}, {"scrollTop", 1.5}}},
        {"update_settings", {{"settings", {{"onboarding_completed", true}}}}},
        {"set_active_vault", {{"vaultId", "two"}}},
        {"remove_vault", {{"vaultId", "two"}}},
        {"seed_gitignore", {{"vaultPath", brain}}},  // a brain's own folder, as the command takes
    };
  }

  // The commands that only add or rename folder entries.
  std::vector<Write> entry_writes() const {
    return {
        {"rename_note", {{"oldPath", work + "/a.md"}, {"newName", "a2"}}},
        {"move_note", {{"path", other + "/o.md"}, {"newSectionPath", work}}},
        {"create_section", {{"name", "fresh"}}},
    };
  }

  // What a failed command must answer: the system's text, behind the command's own prefix.
  static std::string expected_error(const std::string& command, const std::string& os_text) {
    if (command == "seed_gitignore") return "Failed to write .gitignore: " + os_text;
    return os_text;
  }

  bool mounted_ = false;
  quillery::host::App app_;
};

// Fills the file system: first its blocks, or, with few inodes, its inodes.
void fill(const std::string& dir, bool inodes) {
  if (inodes) {
    for (int k = 0;; ++k) {
      int fd = ::open((dir + "/.fill-" + std::to_string(k)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      if (fd < 0) break;
      ::close(fd);
    }
    return;
  }
  int fd = ::open((dir + "/.fill").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string chunk(4096, 'f');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  ::close(fd);
}

TEST_F(Faults, FullFileSystemRefusesEveryWriteAndKeepsTheOldFiles) {
  for (bool inodes : {false, true}) {
    SCOPED_TRACE(inodes ? "no inode left" : "no block left");
    if (!mount_small(inodes ? "size=4m,nr_inodes=64" : "size=2m")) GTEST_SKIP() << "no private mounts here";
    make_brain();
    fill(top, inodes);
    const auto before = snapshot(top);

    for (const auto& w : content_writes()) {
      Answer a = call(w.command, w.args);
      EXPECT_FALSE(a.ok) << w.command << " " << a.body;
      if (!a.ok) {
        EXPECT_EQ(a.body, expected_error(w.command, "No space left on device (os error 28)")) << w.command;
      }
    }
    EXPECT_EQ(snapshot(top), before);
    EXPECT_EQ(temporaries(top), std::vector<std::string>{});

    // These need no room for content: they either succeed or fail cleanly, and no note is lost.
    for (const auto& w : entry_writes()) {
      Answer a = call(w.command, w.args);
      if (!a.ok) {
        EXPECT_EQ(a.body, "No space left on device (os error 28)") << w.command;
      }
    }
    EXPECT_EQ(quillery::testing::read_file(fs::exists(work + "/a2.md") ? work + "/a2.md" : work + "/a.md"), before.at(work + "/a.md"));
    EXPECT_EQ(quillery::testing::read_file(fs::exists(work + "/o.md") ? work + "/o.md" : other + "/o.md"), "old o");
    TearDown();
    mounted_ = false;
  }
}

TEST_F(Faults, ReadOnlyBrainRefusesEveryWriteAndKeepsTheOldFiles) {
  if (!mount_small("size=4m")) GTEST_SKIP() << "no private mounts here";
  make_brain();
  remount_read_only();
  const auto before = snapshot(top);

  auto writes = content_writes();
  for (auto& w : entry_writes()) writes.push_back(std::move(w));
  for (const auto& w : writes) {
    Answer a = call(w.command, w.args);
    EXPECT_FALSE(a.ok) << w.command;
    EXPECT_EQ(a.body, expected_error(w.command, "Read-only file system (os error 30)")) << w.command;
  }
  for (const auto& [command, args] : std::vector<Write>{{"delete_note", {{"path", work + "/a.md"}}},
                                                        {"delete_section", {{"path", other}}}}) {
    Answer a = call(command, args);
    EXPECT_FALSE(a.ok) << command;
    EXPECT_TRUE(a.body.get<std::string>().starts_with("Error during a `trash` operation: ")) << a.body;
  }
  EXPECT_EQ(snapshot(top), before);
  // The listing still answers; the stale-temporary sweep simply cannot remove anything here.
  Answer listed = call("list_notes", {{"sectionPath", work}});
  ASSERT_TRUE(listed.ok) << listed.body;
  EXPECT_EQ(listed.body.size(), 2u);
}

// Search of a brain whose index lives on the small file system: start-up never stops over it.
TEST_F(Faults, SearchKeepsItsIndexOnAFullDiskAndSaysWhyOnAReadOnlyOne) {
  if (!mount_small("size=8m")) GTEST_SKIP() << "no private mounts here";
  using quillery::search::ActiveSearch;
  auto& search = app_.state<quillery::lib::AppState>().search;
  const std::string index = top + "/data/quillery/search-index";
  auto start = [&] {
    auto s = ActiveSearch::start(index, brain);
    ASSERT_TRUE(s) << s.error();
    search = *s;
    ASSERT_TRUE(search->wait_until_settled(std::chrono::seconds(60)));
  };
  auto hits = [&](const std::string& q) -> long {
    Answer a = call("search_notes", {{"query", q}});
    return a.ok ? static_cast<long>(a.body.size()) : -1;
  };
  auto eventually = [](auto done) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  quillery::testing::write_file(work + "/a.md", "zqxkept");
  start();
  ASSERT_EQ(hits("zqxkept"), 1);

  // The disk fills while the app runs: a change cannot be saved, the kept index still answers,
  // and once there is room again a later search brings it up to date.
  fill(top, false);
  {
    std::ofstream(work + "/a.md", std::ios::app) << " zqxchanged";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the watcher's debounce
  // Never the old hits in silence: either the change is in, or search says it cannot be.
  EXPECT_TRUE(eventually([&] {
    Answer a = call("search_notes", {{"query", "zqxchanged"}});
    if (!a.ok) return a.body.get<std::string>().starts_with("The search index cannot be updated: ");
    return a.body.size() == 1;
  }));
  fs::remove(top + "/.fill");
  EXPECT_TRUE(eventually([&] { return hits("zqxchanged") == 1; }));

  // A start on a full disk still starts: its search answers hits or says why.
  search.reset();
  fill(top, false);
  start();
  Answer full = call("search_notes", {{"query", "zqxkept"}});
  if (!full.ok) {
    EXPECT_TRUE(full.body.get<std::string>().starts_with("Failed to create search index: ")) << full.body;
  }
  fs::remove(top + "/.fill");
  EXPECT_TRUE(eventually([&] { return hits("zqxchanged") == 1; }));

  // A read-only index folder: no index to be had, and search says why.
  search.reset();
  remount_read_only();
  start();
  Answer ro = call("search_notes", {{"query", "zqxkept"}});
  EXPECT_FALSE(ro.ok);
  EXPECT_EQ(ro.body, "Failed to create search index: Read-only file system (os error 30)");
}

// Works everywhere: a write that is cut short by the file-size limit (EFBIG), as a disk that fills
// in the middle of a large note would cut it.
TEST_F(Faults, WriteCutShortKeepsTheOldFile) {
  fs::create_directories(top);
  make_brain();
  const auto before = snapshot(top);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 100 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  const std::string huge(200 * 1024, 'h');
  const std::vector<Write> writes = {
      {"write_note", {{"path", work + "/big.md"}, {"content", big_body + " and more"}}},
      {"write_note", {{"path", work + "/a.md"}, {"content", huge}}},
      {"set_section_metadata", {{"sectionPath", work}, {"title", huge}, {"color", nullptr}}},
      {"set_theme", {{"theme", huge}}},
  };
  std::vector<Answer> answers;
  for (const auto& w : writes) answers.push_back(call(w.command, w.args));
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  for (size_t k = 0; k < writes.size(); ++k) {
    EXPECT_FALSE(answers[k].ok) << writes[k].command;
    EXPECT_EQ(answers[k].body, "File too large (os error 27)") << writes[k].command;
  }
  EXPECT_EQ(snapshot(top), before);
  EXPECT_EQ(temporaries(top), std::vector<std::string>{});
}

}  // namespace

int main(int argc, char** argv) {
  // Before gtest or anything else can start a thread: a user namespace needs a single thread.
  g_private_mounts = enter_private_mounts();
  char tmpl[] = "/tmp/quillery-faults-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_root = tmpl;
  const std::string top = g_root + "/fs";
  setenv("HOME", (top + "/home").c_str(), 1);
  setenv("XDG_DATA_HOME", (top + "/data").c_str(), 1);
  setenv("MNEMORA_HOME", (top + "/mnemora").c_str(), 1);
  setenv("GIO_USE_VFS", "local", 1);
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return status;
}
