// Paths from the page lead only into a known brain and to the kind of entry each command is
// for: every command that takes one, given decoys of the test's own (a folder outside the
// brains, the brain folder itself, a FIFO, a link to a device, a folder standing in for the
// root, a way out through ".."), refuses and changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "lib/app_state.h"
#include "lib/commands.h"
#include "platform/fs.h"
#include "testing/temp_dir.h"

namespace quillery::lib {
namespace {

using host::json;
namespace fs = std::filesystem;

struct Reply {
  bool ok = false;
  json body;
};

// Every entry below `root` as its kind, mode, link target and bytes; links are not followed.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st{};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    std::string d = std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) d += " -> " + fs::read_symlink(e.path()).string();
    if (S_ISREG(st.st_mode)) d += " " + testing::read_file(e.path());
    out[e.path()] = d;
  }
  return out;
}

class BrainPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::make_temp_dir("quillery-paths-");
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    setenv("MNEMORA_HOME", (home_ + "/mnemora").c_str(), 1);
    brain_ = home_ + "/Documents/Notes";  // the notes folder start-up takes without settings
    testing::write_file(brain_ + "/s/n.md", "---\ntitle: x\n---\n\nnote");
    testing::write_file(brain_ + "/s/sub/deep.md", "deep");
    testing::write_file(brain_ + "/s/.section.md", "---\ntitle: S\n---\n");
    testing::write_file(home_ + "/outside/o/x.md", "outside");
    // A folder standing in for the root of the machine, with its files.
    testing::write_file(home_ + "/root/etc/passwd", "root:x:0:0");
    testing::write_file(home_ + "/root/etc/a.md", "system");
    testing::make_dirs(home_ + "/root/dev");
    ASSERT_EQ(::mkfifo((brain_ + "/s/fifo.md").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((brain_ + "/fifo").c_str(), 0644), 0);
    // Decoys for devices: links that only point; nothing is ever written through them.
    ASSERT_EQ(::symlink("/dev/null", (brain_ + "/s/null.md").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", (brain_ + "/null").c_str()), 0);
    auto state = std::make_shared<AppState>();
    state->pending_open = std::make_shared<PendingOpen>();
    app_.manage(state);
    app_.set_command_handler(dispatch_command);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  Reply call(const std::string& name, json args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    app_.invoke(host::Call(name, std::move(args), [promise](bool ok, const json& body) {
      promise->set_value({ok, body});
    }));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    return future.get();
  }

  std::string home_, brain_;
  host::App app_;
};

TEST_F(BrainPaths, EveryPathTakingCommandRefusesDecoysAndChangesNothing) {
  const std::string section = brain_ + "/s", note = brain_ + "/s/n.md";
  // A command, its arguments with "@" where the path under test goes, and that argument's key.
  struct Command {
    const char* name;
    json args;
    const char* key;
    char kind;  // n: a note, s: a section, b: a brain
  };
  const Command commands[] = {
      {"read_note", {{"path", "@"}}, "path", 'n'},
      {"write_note", {{"path", "@"}, {"content", "changed"}}, "path", 'n'},
      {"delete_note", {{"path", "@"}}, "path", 'n'},
      {"rename_note", {{"oldPath", "@"}, {"newName", "renamed"}}, "oldPath", 'n'},
      {"move_note", {{"path", "@"}, {"newSectionPath", section}}, "path", 'n'},
      {"get_file_metadata", {{"path", "@"}}, "path", 'n'},
      {"list_whispers", {{"notePath", "@"}}, "notePath", 'n'},
      {"get_contact_data", {{"notePath", "@"}}, "notePath", 'n'},
      {"move_note", {{"path", note}, {"newSectionPath", "@"}}, "newSectionPath", 's'},
      {"create_note", {{"sectionPath", "@"}, {"name", "nn"}}, "sectionPath", 's'},
      {"create_note_smart", {{"sectionPath", "@"}}, "sectionPath", 's'},
      {"list_notes", {{"sectionPath", "@"}}, "sectionPath", 's'},
      {"rename_section", {{"path", "@"}, {"newName", "T"}}, "path", 's'},
      {"delete_section", {{"path", "@"}}, "path", 's'},
      {"get_sort_preference", {{"sectionPath", "@"}}, "sectionPath", 's'},
      {"set_sort_preference", {{"sectionPath", "@"}, {"sort", "manual"}}, "sectionPath", 's'},
      {"set_section_metadata", {{"sectionPath", "@"}, {"title", "T"}, {"color", "#fff"}}, "sectionPath", 's'},
      {"get_last_note", {{"sectionPath", "@"}}, "sectionPath", 's'},
      {"set_last_note", {{"sectionPath", "@"}, {"notePath", note}}, "sectionPath", 's'},
      {"get_git_status", {{"vaultPath", "@"}}, "vaultPath", 'b'},
      {"get_git_changed_files", {{"vaultPath", "@"}}, "vaultPath", 'b'},
      {"get_git_file_diff", {{"vaultPath", "@"}, {"filePath", "etc/passwd"}}, "vaultPath", 'b'},
      {"git_commit", {{"vaultPath", "@"}, {"message", "m"}}, "vaultPath", 'b'},
      {"seed_gitignore", {{"vaultPath", "@"}}, "vaultPath", 'b'},
      {"run_mnemora_section_init", {{"sectionType", "journal"}, {"brainPath", "@"}}, "brainPath", 'b'},
  };
  // The decoys, and the kinds of argument each one is wrong for.
  struct Decoy {
    std::string path;
    const char* wrong_for;
  };
  const Decoy decoys[] = {
      {home_ + "/outside/o/x.md", "nsb"},
      {home_ + "/outside/o", "nsb"},
      {home_ + "/outside", "nsb"},
      {brain_, "ns"},                          // the brain folder itself
      {brain_ + "/s/fifo.md", "nsb"},          // a FIFO named like a note
      {brain_ + "/fifo", "nsb"},               // and like a section
      {brain_ + "/s/null.md", "nsb"},          // a link to a device
      {brain_ + "/null", "nsb"},
      {home_ + "/root", "nsb"},                // the root's stand-in
      {home_ + "/root/etc", "nsb"},
      {home_ + "/root/etc/passwd", "nsb"},
      {home_ + "/root/etc/a.md", "nsb"},
      {brain_ + "/s/../../../root/etc/a.md", "nsb"},  // out through ".."
      {brain_ + "/s/../../../root/etc", "nsb"},
      {brain_ + "/..", "nsb"},
      {section, "nb"},                         // a section where a note or a brain belongs
      {brain_ + "/s/sub", "nsb"},              // a folder below a section
      {note, "sb"},
      {brain_ + "/s/.section.md", "nsb"},    // a section's settings, named like a note
  };
  const auto before = snapshot(home_);
  size_t tried = 0;
  for (const Command& c : commands) {
    for (const Decoy& d : decoys) {
      if (!std::string(d.wrong_for).contains(c.kind)) continue;
      ++tried;
      json args = c.args;
      args[c.key] = d.path;
      Reply a = call(c.name, args);
      EXPECT_FALSE(a.ok) << c.name << " " << d.path << ": " << a.body;
      EXPECT_TRUE(a.body.is_string() && a.body.get<std::string>().starts_with(
                                            std::string("invalid args `") + c.key + "` for command `" + c.name +
                                            "`: the path " + d.path + " is not"))
          << c.name << " " << d.path << ": " << a.body;
    }
  }
  EXPECT_EQ(tried, 25u * 18);  // every command met every decoy but the one right for it
  EXPECT_EQ(snapshot(home_), before);
  struct stat st{};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Inside the brain the commands work as before: through ".." that stays inside, and through
// a link to a section kept elsewhere.
TEST_F(BrainPaths, PathsInsideTheBrainAndItsLinksStillWork) {
  testing::write_file(home_ + "/elsewhere/e.md", "kept elsewhere");
  ASSERT_EQ(::symlink((home_ + "/elsewhere").c_str(), (brain_ + "/linked").c_str()), 0);
  Reply read = call("read_note", {{"path", brain_ + "/s/sub/../n.md"}});
  EXPECT_TRUE(read.ok) << read.body;
  Reply linked = call("read_note", {{"path", brain_ + "/linked/e.md"}});
  ASSERT_TRUE(linked.ok) << linked.body;
  EXPECT_EQ(linked.body, "kept elsewhere");
  Reply listed = call("list_notes", {{"sectionPath", brain_ + "/linked"}});
  ASSERT_TRUE(listed.ok) << listed.body;
  ASSERT_EQ(listed.body.size(), 1u);
  Reply written = call("write_note", {{"path", brain_ + "/linked/new.md"}, {"content", "new"}});
  EXPECT_TRUE(written.ok) << written.body;
  EXPECT_TRUE(platform::exists(home_ + "/elsewhere/new.md"));
  Reply missing = call("list_notes", {{"sectionPath", brain_ + "/none"}});
  EXPECT_EQ(missing.body, "Section not found: " + brain_ + "/none");
  Reply created = call("create_note", {{"sectionPath", brain_ + "/s"}, {"name", "made"}});
  EXPECT_TRUE(created.ok) << created.body;
  Reply status = call("get_git_status", {{"vaultPath", brain_}});
  EXPECT_TRUE(status.ok) << status.body;
}

// The commands that make or add a brain take any folder the user picked, but never a file.
TEST_F(BrainPaths, ABrainIsNeverMadeOfAFile) {
  const std::string file = home_ + "/outside/o/x.md";
  for (const char* command : {"add_existing_vault", "create_vault", "init_brain"}) {
    json args = {{"path", file}, {"name", "x"}};
    Reply a = call(command, args);
    EXPECT_FALSE(a.ok) << command << ": " << a.body;
    EXPECT_TRUE(a.body.get<std::string>().ends_with("Not a directory (os error 20)")) << a.body;
  }
  EXPECT_EQ(testing::read_file(file), "outside");
  EXPECT_TRUE(call("get_settings", json::object()).body["vaults"].empty());
  Reply made = call("create_vault", {{"path", home_ + "/picked/new"}, {"name", "new"}});
  EXPECT_TRUE(made.ok) << made.body;
  EXPECT_TRUE(platform::is_dir(home_ + "/picked/new"));
}

}  // namespace
}  // namespace quillery::lib
