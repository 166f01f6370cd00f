// Search follows the active brain through the page's own commands.
#include <gtest/gtest.h>
#include <unistd.h>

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
    setenv("MNEMORA_HOME", (home_ + "/mnemora").c_str(), 1);  // no companion configuration
    a_ = home_ + "/A";
    b_ = home_ + "/B";
    for (int i = 0; i < 25; ++i) {
      write(a_ + "/Work/a" + std::to_string(i) + ".md", "apples and shared words");
      write(b_ + "/Home/b" + std::to_string(i) + ".md", "bananas and shared words");
    }
    auto search = search::ActiveSearch::open(index_folder(), active_vault_path());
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

  json call(const std::string& name, json args) {
    auto promise = std::make_shared<std::promise<std::pair<bool, json>>>();
    auto future = promise->get_future();
    app_.invoke(host::Call(name, std::move(args), [promise](bool ok, const json& body) {
      promise->set_value({ok, body});
    }));
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready) << name;
    auto [ok, body] = future.get();
    EXPECT_TRUE(ok) << name << ": " << body;
    return body;
  }

  // The folders of the notes a query finds.
  std::set<std::string> brains_found(const std::string& q) {
    std::set<std::string> out;
    for (const auto& hit : call("search_notes", {{"query", q}}))
      out.insert(hit["path"].get<std::string>().substr(0, home_.size() + 2));
    return out;
  }

  bool eventually_found(const std::string& q, const std::string& brain) {
    for (auto give_up = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < give_up;) {
      if (brains_found(q) == std::set<std::string>{brain}) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string index_file(const std::string& notes) {
    return index_folder() + "/" + search::index_file_name(notes);
  }

  std::string home_, a_, b_;
  host::App app_;
};

TEST_F(BrainSwitch, SearchAndTheWatcherFollowTheActiveBrain) {
  EXPECT_TRUE(brains_found("apples").empty());  // ~/Documents/Notes, which does not exist
  // The first brain becomes the active one: the wizard's case.
  json a = call("create_vault", {{"path", a_}, {"name", "A"}});
  EXPECT_EQ(brains_found("apples"), std::set<std::string>{a_});
  json b = call("add_existing_vault", {{"path", b_}});
  EXPECT_EQ(brains_found("shared"), std::set<std::string>{a_});  // added, not active

  call("set_active_vault", {{"vaultId", b["id"]}});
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
  EXPECT_EQ(brains_found("kiwis"), std::set<std::string>{a_});
  EXPECT_TRUE(brains_found("bananas").empty());
  EXPECT_FALSE(fs::exists(index_file(b_)));
  EXPECT_TRUE(fs::exists(index_file(a_)));
  (void)a;
}

TEST_F(BrainSwitch, SearchesDuringSwitchesAnswerFromOneBrain) {
  json a = call("create_vault", {{"path", a_}, {"name", "A"}});
  json b = call("add_existing_vault", {{"path", b_}});
  std::atomic<bool> done{false};
  std::atomic<int> from_a{0}, from_b{0};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 4; ++t) {
    searchers.emplace_back([&] {
      while (!done) {
        auto found = brains_found("shared");
        // Always a full answer from exactly one brain.
        EXPECT_EQ(found.size(), 1u);
        if (found.size() != 1) continue;
        (*found.begin() == a_ ? from_a : from_b)++;
      }
    });
  }
  for (int k = 0; k < 10; ++k) call("set_active_vault", {{"vaultId", (k % 2 ? a : b)["id"]}});
  done = true;
  for (auto& t : searchers) t.join();
  EXPECT_GT(from_a.load(), 0);
  EXPECT_GT(from_b.load(), 0);
}

}  // namespace
}  // namespace quillery::lib
