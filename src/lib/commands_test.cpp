/*
 * Drives the dispatcher through a real host::App: each test sends a call with invoke and waits on
 * the answer callback through a promise. The fixture points HOME and the XDG and engine folders at
 * a fresh temporary folder, so settings start empty and the notes folder start-up takes,
 * Documents/Notes under it, is the one brain that path arguments may lead into. The tests cover
 * argument errors and NUL bytes refused before any handler runs, the shapes of replies, which
 * thread answers Async and Lane calls, and the contents of the command table.
 */
#include "lib/commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>
#include <thread>

#include "lib/app_state.h"
#include "platform/fs.h"

namespace quillery::lib {
namespace {

using host::json;

// What the answer callback saw: the ok flag, the result or error text, and the thread it ran on,
// so a test can tell a main-loop answer from one sent by a task.
struct Answer {
  bool ok = false;
  json body;
  std::thread::id thread;
};

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX and returns the new folder's path; every folder the code takes
    // from these variables then lies inside it.
    char tmpl[] = "/tmp/quillery-dispatch-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    setenv("MNEMORA_HOME", (home_ + "/mnemora").c_str(), 1);
    // The notes folder start-up takes without settings: the one brain the paths may lead into.
    brain_ = home_ + "/Documents/Notes";
    // A section folder for the note and section paths the tests pass, such as brain_ + "/s/n.md".
    std::filesystem::create_directories(brain_ + "/s");
    // get_pending_open reads pending_open through app.state<AppState>(), so it must exist before
    // any call; with nothing pending it answers null.
    auto state = std::make_shared<AppState>();
    state->pending_open = std::make_shared<PendingOpen>();
    app_.manage(state);
    // Every invoke now goes through dispatch_command; a name it does not know is answered by the
    // host as "Command <name> not found".
    app_.set_command_handler(dispatch_command);
    // get_app_version answers this string as it is.
    app_.version = "2.4.0";
  }

  Answer call(const std::string& name, json args) {
    // Shared so that the callback, which an Async or Lane command runs on another thread after
    // invoke has returned, still owns the promise.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    app_.invoke(host::Call(name, std::move(args), [promise](bool ok, const json& body) {
      promise->set_value({ok, body, std::this_thread::get_id()});
    }));
    // The command name in the message tells which call never answered.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    return future.get();
  }

  std::string home_, brain_;
  host::App app_;
};

// ARG takes arguments in table order and returns at the first failure, so the text names one key
// in the form "invalid args `key` for command `name`: cause", and the handler never runs.
TEST_F(Dispatcher, ArgumentErrorsComeBeforeTheHandler) {
  std::string note = brain_ + "/s/n.md";
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"read_note", json::object(),
       "invalid args `path` for command `read_note`: command read_note missing required key path"},
      {"save_session_state", {{"section", "s"}, {"note", "n"}, {"cursorPos", -1}, {"scrollTop", 0}},
       "invalid args `cursorPos` for command `save_session_state`: invalid value: integer `-1`, expected u64"},
      {"save_session_state", {{"section", "s"}, {"note", "n"}, {"cursorPos", 1.5}, {"scrollTop", 0}},
       "invalid args `cursorPos` for command `save_session_state`: invalid type: floating point `1.5`, expected u64"},
      // The first bad argument in table order is the one reported.
      {"write_note", {{"content", 3}}, "invalid args `path` for command `write_note`: command write_note missing required key path"},
      {"write_note", {{"path", note}, {"content", 3}},
       "invalid args `content` for command `write_note`: invalid type: integer `3`, expected a string"},
      // A save sent as an edit of the text last seen is read whole before anything is written.
      {"write_note", {{"path", note}, {"edit", 3}},
       "invalid args `edit` for command `write_note`: invalid type: integer `3`, expected struct NoteTextEdit"},
      {"write_note", {{"path", note}, {"edit", {{"base", "0:0"}, {"from", -1}, {"to", 0}, {"text", ""}}}},
       "invalid args `edit` for command `write_note`: invalid value: integer `-1`, expected u64"},
      {"write_note", {{"path", note}, {"edit", {{"base", "0:0"}, {"from", 0}, {"to", 0}}}},
       "invalid args `edit` for command `write_note`: missing field `text`"},
      {"set_section_metadata", {{"sectionPath", brain_ + "/s"}, {"title", 7}},
       "invalid args `title` for command `set_section_metadata`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.body, c.error);
  }
  // Nothing ran: no note and no section file were written.
  EXPECT_FALSE(platform::exists(note));
  EXPECT_FALSE(platform::exists(brain_ + "/s/.section.md"));
}

// path_arg refuses a NUL before check_brain_path or the handler sees it; secret.md exists so that
// a handler acting on the cut name would show up as a change to it.
TEST_F(Dispatcher, ANulInAPathOrNameIsRefusedBeforeTheHandler) {
  std::string secret = brain_ + "/s/secret.md";
  ASSERT_TRUE(platform::write_file_atomic(secret, "secret"));
  // The length is given because a plain literal stops at the NUL: this string holds two bytes, NUL
  // then 'x'.
  const std::string nul("\0x", 2);
  struct Case {
    const char* command;
    json args;
    const char* key;
  };
  const Case cases[] = {
      {"read_note", {{"path", secret + nul}}, "path"},
      {"write_note", {{"path", secret + nul}, {"content", "changed"}}, "path"},
      {"get_file_metadata", {{"path", secret + nul}}, "path"},
      {"create_note", {{"sectionPath", brain_ + "/s"}, {"name", "n" + nul}}, "name"},
      {"rename_note", {{"oldPath", secret}, {"newName", "n" + nul}}, "newName"},
      {"list_notes", {{"sectionPath", home_ + nul}}, "sectionPath"},
      {"save_section_order", {{"order", {"a", "b" + nul}}}, "order"},
      {"get_git_file_diff", {{"vaultPath", brain_}, {"filePath", "s/secret.md" + nul}}, "filePath"},
      {"add_existing_vault", {{"path", home_ + nul}}, "path"},
      {"create_vault", {{"path", home_ + "/b" + nul}, {"name", "b"}}, "path"},
      {"create_vault", {{"path", home_ + "/b"}, {"name", "b" + nul}}, "name"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.body, std::string("invalid args `") + c.key + "` for command `" + c.command +
                          "`: file name contained an unexpected NUL byte");
  }
  // The file was neither read nor overwritten, create_vault made no folder, and add_existing_vault
  // added no vault.
  EXPECT_EQ(platform::read_text_file(secret), "secret");
  EXPECT_FALSE(platform::exists(home_ + "/b"));
  EXPECT_TRUE(call("get_settings", json::object()).body["vaults"].empty());
}

TEST_F(Dispatcher, NamesAreExactAndRepliesHaveTheirShapes) {
  // find_command compares names exactly, so a difference in case alone finds nothing.
  Answer unknown = call("Read_Note", {{"path", "/x"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.body, "Command Read_Note not found");

  EXPECT_EQ(call("get_app_version", json::object()).body, "2.4.0");
  // Arguments a command does not take are ignored.
  Answer pending = call("get_pending_open", {{"ignored", true}});
  EXPECT_TRUE(pending.ok);
  EXPECT_TRUE(pending.body.is_null());

  // respond_unit_result answers null; scroll_top comes back as the number 12.0.
  Answer saved = call("save_session_state", {{"section", "s"}, {"note", "n"}, {"cursorPos", 3}, {"scrollTop", 12}});
  EXPECT_TRUE(saved.ok) << saved.body;
  EXPECT_TRUE(saved.body.is_null());
  Answer settings = call("get_settings", json::object());
  ASSERT_TRUE(settings.ok);
  ASSERT_TRUE(settings.body.is_object());
  // respond_record keeps the record's field order, so the first key is the first field.
  EXPECT_EQ(settings.body.begin().key(), "vaults");  // keys in the record's field order
  EXPECT_EQ(settings.body["last_session"]["scroll_top"], 12.0);

  // A failure inside the handler reaches the page as a plain error string.
  Answer missing = call("read_note", {{"path", brain_ + "/s/absent.md"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.body.is_string());
}

TEST_F(Dispatcher, AsynchronousCommandsAnswerFromATask) {
  // A picker that returns no folder stands for a cancelled dialog: add_vault answers null.
  app_.pick_folder = [](const std::string&) { return std::optional<std::string>(); };
  Answer cancelled = call("add_vault", json::object());
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.body.is_null());
  EXPECT_NE(cancelled.thread, std::this_thread::get_id());

  // An Async command's argument error is sent from its task, in the same form as a Sync one.
  Answer bad = call("create_vault", {{"path", 1}, {"name", "x"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.body, "invalid args `path` for command `create_vault`: invalid type: integer `1`, expected a string");

  // The walk of the whole brain leaves the main loop free; its answer is the sorted list.
  std::string brain = brain_;
  // Removing "s" leaves only the two sections made below, so the list holds exactly three notes.
  std::filesystem::remove_all(brain + "/s");
  for (const char* folder : {"/Work/sub", "/Home"}) std::filesystem::create_directories(brain + folder);
  ASSERT_TRUE(platform::write_file_atomic(brain + "/Work/b.md", "x"));
  ASSERT_TRUE(platform::write_file_atomic(brain + "/Work/sub/a \"quoted\".md", "x"));
  // The escaped bytes are the UTF-8 of "été", which must reach the page whole in the text that
  // respond_list_text writes.
  ASSERT_TRUE(platform::write_file_atomic(brain + "/Home/\xc3\xa9t\xc3\xa9.md", "x"));
  Answer all = call("list_all_notes", json::object());
  EXPECT_TRUE(all.ok) << all.body;
  EXPECT_NE(all.thread, std::this_thread::get_id());
  EXPECT_EQ(all.body, json::parse(R"([{"name": "a \"quoted\"", "path": ")" + brain + R"(/Work/sub/a \"quoted\".md", "section": "Work"},
    {"name": "b", "path": ")" + brain + R"(/Work/b.md", "section": "Work"},
    {"name": "été", "path": ")" + brain + R"(/Home/été.md", "section": "Home"}])"));
  // The page's lighter form: the same notes in the same order, as paths below the folder.
  Answer paths = call("list_all_notes", {{"form", "paths"}});
  EXPECT_TRUE(paths.ok) << paths.body;
  // The folder ends in "/" and each path is relative to it, in the same order as the full list
  // above.
  EXPECT_EQ(paths.body, json::parse(R"({"folder": ")" + brain + R"(/", "paths": ["Work/sub/a \"quoted\".md", "Work/b.md", "Home/été.md"]})"));
  // With the brain's folder gone, both forms fail with the same message naming the folder.
  std::filesystem::remove_all(brain);
  for (json args : {json::object(), json{{"form", "paths"}}}) {
    Answer missing = call("list_all_notes", args);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.body, "Notes directory not found: " + brain);
  }
}

// A walk of a large section runs off the main loop: commands made meanwhile are answered at
// once, and so is the listing of another section asked for after it.
TEST_F(Dispatcher, AListingOfALargeSectionHoldsNoOtherCommand) {
  const std::string big = brain_ + "/big";
  std::filesystem::create_directories(big);
  // Enough notes that the listing takes long, so a later call on another lane can be seen to
  // finish first.
  constexpr int kNotes = 20'000;
  for (int i = 0; i < kNotes; ++i) std::ofstream(big + "/" + std::to_string(i) + ".md") << "n";
  std::mutex mutex;
  std::vector<std::string> answered;
  // Lane answers come from other threads, so the order of answers is recorded under a mutex.
  auto started = [&](const std::string& name, json args) {
    auto done = std::make_shared<std::promise<json>>();
    auto future = done->get_future();
    app_.invoke(host::Call(name, std::move(args), [&, name, done](bool, const json& body) {
      {
        std::lock_guard lock(mutex);
        answered.push_back(name + " " + (body.is_array() ? std::to_string(body.size()) : body.dump()));
      }
      done->set_value(body);
    }));
    return future;
  };
  auto large = started("list_notes", {{"sectionPath", big}});
  // list_notes has "sectionPath" as its lane_by, so this call runs on a lane of its own and does
  // not wait for the large listing.
  auto small = started("list_notes", {{"sectionPath", brain_ + "/s"}});
  auto theme = started("get_theme", json::object());
  // Synchronous commands are answered before invoke returns.
  ASSERT_EQ(theme.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  ASSERT_EQ(large.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(small.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The empty section's listing (0 notes) is answered before the large one although it was asked
  // after it.
  EXPECT_EQ(answered, (std::vector<std::string>{"get_theme \"original\"", "list_notes 0",
                                                "list_notes " + std::to_string(kNotes)}));
}

TEST(CommandTable, HoldsEveryCommandOnce) {
  // The count of kCommands entries; adding or removing a command must change it.
  EXPECT_EQ(command_count(), 59u);
  EXPECT_EQ(find_command("write_note")->mode, Mode::Sync);
  EXPECT_EQ(find_command("install_tray_app")->mode, Mode::Async);
  for (const char* reader : {"list_notes", "list_all_notes", "search_notes", "get_vault_stats"})
    EXPECT_EQ(find_command(reader)->mode, Mode::Lane) << reader;
  // A name that only resembles a command's finds nothing.
  EXPECT_EQ(find_command("write_notes"), nullptr);
}

}  // namespace
}  // namespace quillery::lib
