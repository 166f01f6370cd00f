// Search follows the active brain through the page's own commands, and keeps up with the
// notes whatever happens to them or to the index meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "lib/app_state.h"
#include "lib/commands.h"
#include "lib/startup.h"
#include "search/active_search.h"

namespace quillery::lib {
namespace {

using host::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BrainSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillery-switch-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    setenv("MNEMORA_HOME", (home_ + "/mnemora").c_str(), 1);  // no companion configuration
    a_ = home_ + "/A";
    b_ = home_ + "/B";
    for (int i = 0; i < 25; ++i) {
      write(a_ + "/Work/a" + std::to_string(i) + ".md", "apples and shared words");
      write(b_ + "/Home/b" + std::to_string(i) + ".md", "bananas and shared words");
    }
    auto search = search::ActiveSearch::start(index_folder(), active_vault_path());
    ASSERT_TRUE(search) << search.error();
    auto state = std::make_shared<AppState>();
    state->search = *search;
    state->pending_open = std::make_shared<PendingOpen>();
    app_.manage(state);
    app_.set_command_handler(dispatch_command);
  }
  void TearDown() override {
    app_.state<AppState>().search.reset();  // stops the watcher before its folder goes
    fs::remove_all(home_);
  }

  static void write(const std::string& p, const std::string& text) {
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  std::pair<bool, json> answer(const std::string& name, json args) {
    auto promise = std::make_shared<std::promise<std::pair<bool, json>>>();
    auto future = promise->get_future();
    app_.invoke(host::Call(name, std::move(args), [promise](bool ok, const json& body) {
      promise->set_value({ok, body});
    }));
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready) << name;
    return future.get();
  }

  json call(const std::string& name, json args) {
    auto [ok, body] = answer(name, std::move(args));
    EXPECT_TRUE(ok) << name << ": " << body;
    return body;
  }

  // The opens asked for so far have ended.
  void settled() { ASSERT_TRUE(app_.state<AppState>().search->wait_until_settled(120s)); }

  // The folders of the notes a query finds.
  std::set<std::string> brains_found(const std::string& q) {
    std::set<std::string> out;
    for (const auto& hit : call("search_notes", {{"query", q}}))
      out.insert(hit["path"].get<std::string>().substr(0, home_.size() + 2));
    return out;
  }

  // The paths a query finds; nothing while search answers an error.
  std::set<std::string> paths_found(const std::string& q) {
    std::set<std::string> out;
    auto [ok, body] = answer("search_notes", {{"query", q}});
    if (ok)
      for (const auto& hit : body) out.insert(hit["path"].get<std::string>());
    return out;
  }

  template <class F>
  static bool eventually(F done, std::chrono::seconds limit = 30s) {
    for (auto give_up = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < give_up;) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  bool eventually_found(const std::string& q, const std::string& brain) {
    return eventually([&] { return brains_found(q) == std::set<std::string>{brain}; });
  }

  std::string index_file(const std::string& notes) {
    return index_folder() + "/" + search::index_file_name(notes);
  }

  std::string home_, a_, b_;
  host::App app_;
};

TEST_F(BrainSwitch, SearchAndTheWatcherFollowTheActiveBrain) {
  settled();
  EXPECT_TRUE(brains_found("apples").empty());  // ~/Documents/Notes, which does not exist
  // The first brain becomes the active one: the wizard's case.
  json a = call("create_vault", {{"path", a_}, {"name", "A"}});
  settled();
  EXPECT_EQ(brains_found("apples"), std::set<std::string>{a_});
  json b = call("add_existing_vault", {{"path", b_}});
  EXPECT_EQ(brains_found("shared"), std::set<std::string>{a_});  // added, not active

  call("set_active_vault", {{"vaultId", b["id"]}});
  settled();
  EXPECT_EQ(brains_found("bananas"), std::set<std::string>{b_});
  EXPECT_TRUE(brains_found("apples").empty());
  EXPECT_EQ(brains_found("shared"), std::set<std::string>{b_});

  // B's watcher indexes B's saves; A's watcher is gone.
  write(b_ + "/Home/new.md", "mangos");
  write(a_ + "/Work/new.md", "kiwis");
  EXPECT_TRUE(eventually_found("mangos", b_));
  std::this_thread::sleep_for(1500ms);  // three debounce times
  {
    auto db = search::Database::open(index_file(a_), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->query_int("SELECT count(*) FROM documents WHERE content = 'kiwis'").value_or(-1), 0);
  }
  EXPECT_TRUE(brains_found("kiwis").empty());

  // Removing the active brain makes A active again; its kept index catches up with the
  // save it missed, and B's index file goes with B.
  call("remove_vault", {{"vaultId", b["id"]}});
  settled();
  EXPECT_EQ(brains_found("kiwis"), std::set<std::string>{a_});
  EXPECT_TRUE(brains_found("bananas").empty());
  EXPECT_FALSE(fs::exists(index_file(b_)));
  EXPECT_TRUE(fs::exists(index_file(a_)));
  (void)a;
}

TEST_F(BrainSwitch, SearchesDuringSwitchesAnswerFromOneBrain) {
  json a = call("create_vault", {{"path", a_}, {"name", "A"}});
  json b = call("add_existing_vault", {{"path", b_}});
  // Both indexes exist, so that every switch opens a kept one.
  call("set_active_vault", {{"vaultId", b["id"]}});
  settled();
  call("set_active_vault", {{"vaultId", a["id"]}});
  settled();
  std::atomic<bool> done{false};
  std::atomic<int> from_a{0}, from_b{0};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 4; ++t) {
    searchers.emplace_back([&] {
      while (!done) {
        auto [ok, body] = answer("search_notes", {{"query", "shared"}});
        // A switch never waits for the index: until it is open, the answer says so.
        if (!ok) {
          EXPECT_TRUE(body.get<std::string>().starts_with("Indexing")) << body;
          continue;
        }
        std::set<std::string> found;
        for (const auto& hit : body) found.insert(hit["path"].get<std::string>().substr(0, home_.size() + 2));
        // Always a full answer from exactly one brain.
        EXPECT_EQ(found.size(), 1u);
        EXPECT_EQ(body.size(), 20u);
        if (found.size() != 1) continue;
        (*found.begin() == a_ ? from_a : from_b)++;
      }
    });
  }
  for (int k = 0; k < 10; ++k) {
    call("set_active_vault", {{"vaultId", (k % 2 ? a : b)["id"]}});
    settled();
    std::this_thread::sleep_for(20ms);  // room for the searchers between switches
  }
  done = true;
  for (auto& t : searchers) t.join();
  EXPECT_GT(from_a.load(), 0);
  EXPECT_GT(from_b.load(), 0);
}

TEST_F(BrainSwitch, ASwitchToABrainWithoutAnIndexSaysWhyAndALaterSearchOpensIt) {
  json a = call("create_vault", {{"path", a_}, {"name", "A"}});
  settled();
  // A folder where B's index file belongs: its index cannot be made.
  fs::create_directories(index_file(b_) + "/in the way");
  json b = call("add_existing_vault", {{"path", b_}});
  call("set_active_vault", {{"vaultId", b["id"]}});
  settled();
  auto [ok, body] = answer("search_notes", {{"query", "bananas"}});
  EXPECT_FALSE(ok);
  EXPECT_TRUE(body.get<std::string>().starts_with("Failed to create search index: ")) << body;
  // Never A's hits: A is no longer the active brain.
  EXPECT_TRUE(paths_found("apples").empty());

  fs::remove_all(index_file(b_));
  EXPECT_TRUE(eventually([&] { return paths_found("bananas").size() == 20; }));
  (void)a;
}

TEST_F(BrainSwitch, NotesWrittenWhileALargeBrainOpensAreAllFound) {
  for (int i = 0; i < 20000; ++i)
    write(a_ + "/Bulk/" + std::to_string(i % 40) + "/n" + std::to_string(i) + ".md", "bulk note " + std::to_string(i));
  settled();
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    while (!stop) {
      int k = written;
      write(a_ + "/Work/live" + std::to_string(k) + ".md", "zqxlive" + std::to_string(k) + "word");
      written = k + 1;
      std::this_thread::sleep_for(50ms);
    }
  });
  call("create_vault", {{"path", a_}, {"name", "A"}});
  settled();
  std::this_thread::sleep_for(200ms);  // a few notes after the open too
  stop = true;
  writer.join();
  ASSERT_GT(written.load(), 2);
  for (int k = 0; k < written; ++k) {
    std::string word = "zqxlive" + std::to_string(k) + "word";
    EXPECT_TRUE(eventually([&] { return paths_found(word).size() == 1; })) << word;
  }
  EXPECT_EQ(paths_found("bulk").size(), 20u);
}

TEST_F(BrainSwitch, ASectionRenamedOrMovedOutsideMovesItsNotesInSearch) {
  call("create_vault", {{"path", a_}, {"name", "A"}});
  settled();
  auto all_below = [&](const std::string& folder, size_t count) {
    auto found = paths_found("apples");
    if (found.size() != count) return false;
    for (const auto& p : found)
      if (!p.starts_with(folder + "/")) return false;
    return true;
  };
  ASSERT_TRUE(eventually([&] { return all_below(a_ + "/Work", 20); }));
  fs::rename(a_ + "/Work", a_ + "/Job");
  EXPECT_TRUE(eventually([&] { return all_below(a_ + "/Job", 20); }));
  // Into another section, and out of the brain.
  fs::create_directories(a_ + "/Archive");
  fs::rename(a_ + "/Job", a_ + "/Archive/Job");
  EXPECT_TRUE(eventually([&] { return all_below(a_ + "/Archive/Job", 20); }));
  fs::rename(a_ + "/Archive/Job", home_ + "/outside");
  EXPECT_TRUE(eventually([&] { return paths_found("apples").empty(); }));
  // And back in, from outside.
  fs::rename(home_ + "/outside", a_ + "/Back");
  EXPECT_TRUE(eventually([&] { return all_below(a_ + "/Back", 20); }));
}

TEST_F(BrainSwitch, TheWatchIsBackWhenTheBrainFolderComesBack) {
  call("create_vault", {{"path", a_}, {"name", "A"}});
  settled();
  ASSERT_EQ(paths_found("apples").size(), 20u);
  fs::rename(a_, home_ + "/A-away");
  write(home_ + "/A-away/Work/while-away.md", "zqxaway");
  std::this_thread::sleep_for(1s);  // the watch notices the folder is gone
  fs::rename(home_ + "/A-away", a_);
  EXPECT_TRUE(eventually([&] { return paths_found("zqxaway") == std::set<std::string>{a_ + "/Work/while-away.md"}; }));
  write(a_ + "/Work/after.md", "zqxafter");
  EXPECT_TRUE(eventually([&] { return paths_found("zqxafter") == std::set<std::string>{a_ + "/Work/after.md"}; }));
}

TEST_F(BrainSwitch, AZeroedIndexPageIsRebuiltWhenItIsMet) {
  call("create_vault", {{"path", a_}, {"name", "A"}});
  settled();
  ASSERT_EQ(paths_found("apples").size(), 20u);
  {
    // Every page but the first (which names the file an SQLite database) zeroed.
    int fd = ::open(index_file(a_).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    off_t size = ::lseek(fd, 0, SEEK_END);
    std::string zeros(16384, '\0');
    for (off_t at = 16384; at < size; at += 16384) ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), at), 16384);
    ::close(fd);
  }
  // A commit, so that every reader looks at the file again.
  write(a_ + "/Work/new.md", "zqxnew apples");
  EXPECT_TRUE(eventually([&] {
    auto [ok, body] = answer("search_notes", {{"query", "apples"}});
    if (!ok) EXPECT_TRUE(body.get<std::string>().starts_with("Indexing") ||
                         search::is_damage_error(body.get<std::string>()))
        << body;
    return ok && body.size() == 20;
  }));
  EXPECT_TRUE(eventually([&] { return paths_found("zqxnew").size() == 1; }));
}

}  // namespace
}  // namespace quillery::lib
