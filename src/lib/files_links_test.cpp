// Files, links and special files through the real commands and the real start-up: the modes
// of new files, links and FIFOs inside a brain, deep trees under a low descriptor limit,
// front-matter keys, byte-order marks, and config.yml edited by another program meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "companion/config.h"
#include "lib/app_state.h"
#include "lib/commands.h"
#include "lib/startup.h"
#include "platform/fs.h"
#include "platform/yaml.h"
#include "search/active_search.h"
#include "search/search_index.h"
#include "search/sqlite_db.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace quillery::lib {
namespace {

using host::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace yaml = platform::yaml;

constexpr const char* kOutsideWriterEnv = "QUILLERY_TEST_OUTSIDE_CONFIG_WRITER";

// Another program that edits config.yml as the companion engine does: it reads the file,
// adds one brain and replaces the file through a rename, at moments of its own, about as
// often as the app switches brains. Run as this very test binary with the variable set; it
// then does only this and exits.
[[maybe_unused]] const bool outside_writer = [] {
  const char* spec = std::getenv(kOutsideWriterEnv);  // "<config path> <count>"
  if (!spec) return false;
  std::istringstream in(spec);
  std::string config;
  int count = 0;
  in >> config >> count;
  std::mt19937 random(static_cast<unsigned>(::getpid()));
  for (int i = 0; i < count;) {
    auto text = platform::read_text_file(config);
    if (!text) continue;
    auto doc = yaml::parse(*text);
    if (!doc || !*doc || !(*doc)->is_mapping()) continue;
    yaml::Node* brains = (*doc)->find("brains");
    if (!brains || !brains->is_mapping()) continue;
    brains->set("outside-" + std::to_string(i),
                yaml::Node::mapping({yaml::Entry{yaml::Node::string("path"), yaml::Node::string("/outside")}}));
    std::string tmp = config + ".outside";
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << *yaml::emit(**doc);
    if (std::rename(tmp.c_str(), config.c_str()) == 0) ++i;
    // Its own pace: no event of the app's to wait for.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40'000));
  }
  std::_Exit(0);
}();

class FilesAndLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillery-files-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    setenv("MNEMORA_HOME", (home_ + "/mnemora").c_str(), 1);
    brain_ = home_ + "/Documents/Notes";  // the notes folder start-up takes without settings
    fs::create_directories(brain_);
  }
  void TearDown() override {
    if (app_) app_->state<AppState>().search.reset();  // stops the watcher before its folder goes
    app_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // The real start-up, and the index of the active brain it asks for; neither may take long
  // whatever the brain holds.
  void start() {
    app_ = std::make_unique<host::App>();
    auto started = std::async(std::launch::async, [&] { prepare_application(*app_); });
    if (started.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "start-up did not finish within 60 s";
      std::_Exit(1);  // a stuck start-up cannot be stopped from here
    }
    started.get();
    settled();
  }
  // The index is opened on a worker: waits for what was asked of it so far.
  void settled() {
    if (!app_->state<AppState>().search->wait_until_settled(60s)) {
      ADD_FAILURE() << "the index did not settle within 60 s";
      std::_Exit(1);
    }
  }

  std::pair<bool, json> try_call(const std::string& name, json args) {
    auto promise = std::make_shared<std::promise<std::pair<bool, json>>>();
    auto future = promise->get_future();
    app_->invoke(host::Call(name, std::move(args), [promise](bool ok, const json& body) {
      promise->set_value({ok, body});
    }));
    if (future.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << name << " gave no answer within 60 s";
      std::_Exit(1);
    }
    return future.get();
  }
  json call(const std::string& name, json args = json::object()) {
    auto [ok, body] = try_call(name, std::move(args));
    EXPECT_TRUE(ok) << name << ": " << body;
    return body;
  }

  static unsigned mode_of(const std::string& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  // The paths in the brain's index.
  std::set<std::string> indexed(const std::string& notes) {
    std::set<std::string> out;
    auto db = search::Database::open(index_folder() + "/" + search::index_file_name(notes), SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db);
    if (!db) return out;
    auto st = db->prepare("SELECT path FROM documents");
    EXPECT_TRUE(st);
    while (st) {
      auto row = st->step();
      if (!row || !*row) break;
      out.insert(std::string(st->text(0)));
    }
    return out;
  }

  static std::set<std::string> names_of(const json& list) {
    std::set<std::string> out;
    for (const auto& e : list) out.insert(e["name"].get<std::string>());
    return out;
  }

  std::string config_path() const { return home_ + "/mnemora/config.yml"; }

  std::string home_, brain_;
  std::unique_ptr<host::App> app_;
};

TEST_F(FilesAndLinks, NewFilesGetTheModeTheUmaskAllowsAndReplacedOnesKeepTheirs) {
  fs::create_directories(home_ + "/mnemora");
  start();
  const mode_t old_mask = ::umask(077);
  const std::string section = brain_ + "/Work";
  fs::create_directories(section);
  testing::write_file(config_path(), "brains:\n  notes:\n    path: " + brain_ + "\n");  // the user's own file
  call("write_note", {{"path", section + "/new.md"}, {"content", "hello"}});
  call("create_note", {{"sectionPath", section}, {"name", "created"}});
  call("set_sort_preference", {{"sectionPath", section}, {"sort", "modified-desc"}});
  call("save_section_order", {{"order", {"Work"}}});
  call("set_active_vault", {{"vaultId", "notes"}});
  call("signal_tray_update");
  struct {
    std::string path;
    unsigned mode;
  } expected[] = {
      {section + "/new.md", 0600},  {section + "/created.md", 0600},      {section + "/.section.md", 0600},
      {brain_ + "/.quillery", 0600}, {home_ + "/.mnemora/update-requested", 0600}, {config_path(), 0600},
  };
  for (const auto& e : expected) EXPECT_EQ(mode_of(e.path), e.mode) << e.path;

  // A replaced file keeps the mode it had, whatever the umask.
  ::chmod((section + "/new.md").c_str(), 0640);
  call("write_note", {{"path", section + "/new.md"}, {"content", "hello again"}});
  EXPECT_EQ(mode_of(section + "/new.md"), 0640u);
  ::umask(022);
  call("write_note", {{"path", section + "/other.md"}, {"content", "x"}});
  EXPECT_EQ(mode_of(section + "/other.md"), 0644u);
  ::umask(old_mask);
}

// Under a umask that leaves the group its write bit, new folders keep it as files do; and the
// temporaries a killed run left beside the two settings files are gone after a start.
TEST_F(FilesAndLinks, NewFoldersFollowTheUmaskAndAStartSweepsKilledWrites) {
  const std::string data = home_ + "/data/quillery", mnemora = home_ + "/mnemora";
  testing::write_file(data + "/.settings.json.tmp-Stale1", "{");
  testing::write_file(mnemora + "/.config.yml.tmp-Stale2", "brains:");
  testing::write_file(mnemora + "/.engine.tmp-Stale3", "the engine's own");
  const mode_t old_mask = ::umask(002);
  start();
  EXPECT_FALSE(fs::exists(data + "/.settings.json.tmp-Stale1"));
  EXPECT_FALSE(fs::exists(mnemora + "/.config.yml.tmp-Stale2"));
  EXPECT_TRUE(fs::exists(mnemora + "/.engine.tmp-Stale3"));
  const std::string picked = home_ + "/Picked/Brain";
  call("create_vault", {{"path", picked}, {"name", "Brain"}});
  ::umask(old_mask);
  EXPECT_EQ(mode_of(picked), 0775u);
  EXPECT_EQ(mode_of(home_ + "/Picked"), 0775u);
  EXPECT_EQ(mode_of(index_folder()), 0775u);
  size_t index_files = 0;
  for (const auto& f : fs::directory_iterator(index_folder()))
    if (f.is_regular_file()) {
      ++index_files;
      EXPECT_EQ(mode_of(f.path().string()), 0664u) << f.path();
    }
  EXPECT_GT(index_files, 0u);
  EXPECT_EQ(mode_of(data + "/settings.json"), 0664u);
}

TEST_F(FilesAndLinks, DevicesFifosAndLinksUpNeverStallStartUpListingOrTheIndex) {
  const std::string section = brain_ + "/Work";
  testing::write_file(section + "/ok.md", "plain words");
  testing::write_file(home_ + "/Elsewhere/far.md", "far words");
  ASSERT_EQ(::symlink("/dev/zero", (section + "/zero.md").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/urandom", (section + "/random.md").c_str()), 0);
  ASSERT_EQ(::mkfifo((section + "/x.md").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/", (section + "/root").c_str()), 0);
  ASSERT_EQ(::symlink(home_.c_str(), (section + "/home").c_str()), 0);
  ASSERT_EQ(::symlink((home_ + "/Documents").c_str(), (section + "/parent").c_str()), 0);
  ASSERT_EQ(::symlink((home_ + "/Elsewhere").c_str(), (section + "/outside").c_str()), 0);
  // The kernel's views of processes: their working folders would be walked as notes.
  ASSERT_EQ(::symlink("/proc", (section + "/proc").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (brain_ + "/Work/.section.md").c_str()), 0);
  // Sections that are such links themselves.
  ASSERT_EQ(::symlink("/", (brain_ + "/Root").c_str()), 0);
  ASSERT_EQ(::symlink(brain_.c_str(), (brain_ + "/Loop").c_str()), 0);

  ::testing::internal::CaptureStderr();
  start();
  std::string said = ::testing::internal::GetCapturedStderr();
  for (const char* name : {"/zero.md", "/random.md", "/x.md"})
    EXPECT_NE(said.find(section + name + " was skipped: it is not a regular file"), std::string::npos) << said;

  // Only regular files are notes; a link to a folder outside the brain is walked as before.
  const std::set<std::string> notes = {section + "/ok.md", section + "/outside/far.md"};
  EXPECT_EQ(indexed(brain_), notes);
  EXPECT_EQ(names_of(call("list_notes", {{"sectionPath", section}})), (std::set<std::string>{"ok", "far"}));
  EXPECT_EQ(names_of(call("list_all_notes")), (std::set<std::string>{"ok", "far"}));
  EXPECT_EQ(names_of(call("list_sections")), (std::set<std::string>{"Loop", "Root", "Work"}));
  for (const char* linked : {"/Root", "/Loop"})
    EXPECT_EQ(call("list_notes", {{"sectionPath", brain_ + linked}}), json::array()) << linked;
  EXPECT_EQ(call("search_notes", {{"query", "far"}}).size(), 1u);
  for (const char* name : {"/zero.md", "/x.md"}) {
    auto [ok, body] = try_call("read_note", {{"path", section + name}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(body, "invalid args `path` for command `read_note`: the path " + section + name +
                        " is not a note file (a regular .md file)");
  }

  // A new brain holding the same links is created, indexed and listed at once too.
  const std::string other = home_ + "/Other";
  testing::write_file(other + "/S/n.md", "other words");
  ASSERT_EQ(::symlink("/", (other + "/S/root").c_str()), 0);
  ASSERT_EQ(::symlink(home_.c_str(), (other + "/S/home").c_str()), 0);
  call("create_vault", {{"path", other}, {"name", "Other"}});
  settled();
  EXPECT_EQ(indexed(other), std::set<std::string>{other + "/S/n.md"});
  EXPECT_EQ(names_of(call("list_all_notes")), std::set<std::string>{"n"});
}

TEST_F(FilesAndLinks, ADeepChainIsWalkedWholeUnderTheCommonDescriptorLimit) {
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max < 1024) GTEST_SKIP() << "the hard limit is below 1,024";
  const std::string section = brain_ + "/Deep";
  std::string folder = section;
  std::set<std::string> notes;
  fs::create_directories(section);
  for (int depth = 1; depth <= 1100; ++depth) {
    folder += "/d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << depth;
    if (depth % 100 == 0 || depth == 1100) {
      std::string note = folder + "/n" + std::to_string(depth) + ".md";
      std::ofstream(note, std::ios::binary) << "deep words";
      notes.insert(note);
    }
  }

  struct rlimit low = old;
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  start();
  EXPECT_TRUE(indexed(brain_) == notes);  // (the paths are too long to print)
  EXPECT_EQ(call("list_notes", {{"sectionPath", section}}).size(), notes.size());
  EXPECT_EQ(call("list_all_notes").size(), notes.size());
  EXPECT_EQ(call("search_notes", {{"query", "deep"}}).size(), notes.size());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
}

// Deeper than a walk by recursion could go: start-up, the index, the watcher, the listings and
// search take the whole chain.
TEST_F(FilesAndLinks, TenThousandFoldersDeepStartAndAreFoundWhole) {
  const std::string section = brain_ + "/Deep";
  fs::create_directories(section);
  constexpr int kDepth = 10'000;
  int notes = 0;
  testing::make_deep_chain(section, "d", kDepth, [&](int fd, int level) {
    if (level % 1000 != 0) return;
    int note = ::openat(fd, ("n" + std::to_string(level) + ".md").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    (void)!::write(note, "deep words", 10);
    ::close(note);
    ++notes;
  });
  start();
  EXPECT_EQ(indexed(brain_).size(), size_t(notes));
  EXPECT_EQ(call("list_notes", {{"sectionPath", section}}).size(), size_t(notes));
  EXPECT_EQ(call("list_all_notes").size(), size_t(notes));
  EXPECT_EQ(call("search_notes", {{"query", "deep"}}).size(), size_t(notes));
  app_->state<AppState>().search.reset();
  testing::remove_deep_chain(section, "d");
}

TEST_F(FilesAndLinks, KeysThatReadAsNullWhenBareKeepTheirBlock) {
  start();
  const std::string note = brain_ + "/Work/keys.md";
  fs::create_directories(brain_ + "/Work");
  call("write_note", {{"path", note}, {"content", "---\n~: first\n\"null\": second\nTrue: third\n\"true\": fourth\n---\n\nbody"}});
  // A save without a block keeps the stored one; it must still read as one.
  call("write_note", {{"path", note}, {"content", "new body"}});
  std::string text = testing::read_file(note);
  EXPECT_NE(text.find("\n\"~\": first\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\"null\": second\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("---\n\nnew body")) << text;
  auto block = text.substr(4, text.find("\n---", 4) - 3);
  auto doc = yaml::parse(block);
  ASSERT_TRUE(doc) << doc.error();
  std::set<std::string> keys;
  for (const auto& e : (**doc).entries()) keys.insert(e.key.text());
  EXPECT_EQ(keys, (std::set<std::string>{"created", "modified", "~", "null", "True", "true"}));
}

TEST_F(FilesAndLinks, AByteOrderMarkHidesNoBrain) {
  const std::string other = home_ + "/Other";
  fs::create_directories(other);
  // settings.json alone, as an editor that writes a mark leaves it.
  testing::write_file(home_ + "/data/quillery/settings.json",
        "\xEF\xBB\xBF{\"vaults\": [{\"id\": \"notes\", \"name\": \"Notes\", \"path\": \"" + brain_ +
            "\"}], \"active_vault\": \"notes\"}");
  start();
  json settings = call("get_settings");
  EXPECT_EQ(settings["vaults"].size(), 1u) << settings;

  // config.yml, which then holds the brains; a switch edits it and not settings.json.
  testing::write_file(config_path(), "\xEF\xBB\xBF" "brains:\n  notes:\n    path: " + brain_ + "\n  other:\n    path: " + other +
                           "\nactiveBrain: notes\n");
  settings = call("get_settings");
  EXPECT_EQ(settings["vaults"].size(), 2u) << settings;
  std::string before = testing::read_file(home_ + "/data/quillery/settings.json");
  call("set_active_vault", {{"vaultId", "other"}});
  EXPECT_EQ(testing::read_file(home_ + "/data/quillery/settings.json"), before);
  EXPECT_EQ(companion::read_companion_config()->activeBrain, std::optional<std::string>("other"));
}

TEST_F(FilesAndLinks, BrainsAddedByAnotherProgramSurviveEveryEdit) {
  const std::string other = home_ + "/Other";
  fs::create_directories(other);
  testing::write_file(config_path(), "brains:\n  notes:\n    path: " + brain_ + "\n  other:\n    path: " + other +
                           "\nactiveBrain: notes\n");
  // What a writer killed half-way leaves: a temporary that nobody holds.
  const std::string left = home_ + "/mnemora/.config.yml.tmp-Ab12Cd";
  testing::write_file(left, "cut short");
  start();

  constexpr int kOutside = 200;
  std::string spec = std::string(kOutsideWriterEnv) + "=" + config_path() + " " + std::to_string(kOutside);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(spec.data());
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t writer = 0;
  ASSERT_EQ(::posix_spawn(&writer, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);

  int switches = 0;
  int status = 0;
  for (bool running = true; running || switches < 300; ++switches) {
    auto [ok, body] = try_call("set_active_vault", {{"vaultId", switches % 2 ? "notes" : "other"}});
    EXPECT_TRUE(ok) << body;
    if (running && ::waitpid(writer, &status, WNOHANG) == writer) running = false;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto config = companion::read_companion_config();
  ASSERT_TRUE(config);
  int kept = 0;
  for (int i = 0; i < kOutside; ++i) kept += config->brains.contains("outside-" + std::to_string(i));
  EXPECT_EQ(kept, kOutside) << "after " << switches << " switches";
  EXPECT_TRUE(config->brains.contains("notes") && config->brains.contains("other"));
  EXPECT_FALSE(fs::exists(left));
  for (const auto& e : fs::directory_iterator(home_ + "/mnemora"))
    EXPECT_FALSE(platform::is_temporary_name(e.path().filename().string())) << e.path();
}

}  // namespace
}  // namespace quillery::lib
