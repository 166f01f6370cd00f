/*
 * Exercises the host's plugin commands on an App that the fixture sets up with a deep-link scheme,
 * a permission check for one origin and a sink that records emitted events. Each test sends
 * commands through call(), which blocks on a promise until the answer arrives, then checks the
 * answer, the recorded events or what reached hooks the test installs on the app (pick_folder,
 * message_box, exit). The shell-open address rules are checked directly against
 * shell_open_allowed, without a call.
 */
#include "host/plugins/plugins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "host/permissions.h"

namespace quillery::host::plugins {
namespace {

using namespace std::chrono_literals;

// ok starts false, so the empty Answer returned after a timeout reads as a refusal with a null
// body.
struct Answer {
  bool ok = false;
  json body;
};

class PluginsTest : public ::testing::Test {
 protected:
  PluginsTest() {
    register_plugins(app, json{{"deep-link", {{"desktop", {{"schemes", {"quillery"}}}}}}});
    // call() stamps every Call with this same origin, so commands pass the permission check unless
    // the command itself is refused.
    install_permission_check(app, {"quillery://app"});
    // Each emitted event is appended in order, so tests read events by index.
    app.add_event_sink([this](const std::string& e, const json& p) { events.push_back({e, p}); });
  }

  // Answers arrive on the calling thread or, for dialogs, on a task's thread.
  Answer call(const std::string& name, json args = json::object()) {
    // The promise is shared with the callback, so it outlives a late answer from a task's thread
    // even after call() has given up waiting.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call c(name, std::move(args), [promise](bool ok, const json& body) { promise->set_value({ok, body}); });
    c.origin = "quillery://app";
    app.invoke(c);
    // The wait is bounded so that a command that never answers fails the test instead of hanging
    // it.
    if (future.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return {};
    }
    return future.get();
  }

  App app;
  std::vector<std::pair<std::string, json>> events;
};

TEST(ShellOpen, AddressCheck) {
  const std::pair<std::string, bool> cases[] = {
      {"https://example.com/page", true},
      {"http://host", true},
      {"mailto:someone@example.com", true},
      {"tel:+123", false},  // "+" is not a word character
      {"tel:0123456", true},
      {"https://a", false},  // something must follow the first word character
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"-https://example.com", false},
      {" https://example.com", false},
      {"HTTPS://example.com", false},
      {"ftp://example.com", false},
      {"", false},
      {"mailto:ab", true},
      {"mailto:a", false},
      {"mailto:a\nb", false},  // the character after the word must not be a line break
      {"mailto:a\rb", false},
      {"mailto:ab\n", true},   // ... but later ones may be
      {"tel:1 ", true},
      {"tel:\xc3\xa9t\xc3\xa9", false},  // word characters are ASCII
      {"x\nhttps://example.com", false},  // the address itself must start with the scheme
      {"mailto:" + std::string(100000, 'x'), true},  // once overflowed the stack
      {"https://" + std::string(100000, '/'), false},
  };
  // Streaming the target names the failing case in the test output.
  for (const auto& [target, allowed] : cases) EXPECT_EQ(shell_open_allowed(target), allowed) << target;
}

TEST_F(PluginsTest, ShellOpenStartsTheOpenerWithTheAddressAsOneArgument) {
  char dir_template[] = "/tmp/shell-open-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  std::string out = dir + "/args";
  std::string script = dir + "/xdg-open";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > " << out << ".tmp && mv " << out << ".tmp " << out
                        << "\n";
  chmod(script.c_str(), 0755);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir + ":" + old_path).c_str(), 1);

  auto refused = call("plugin:shell|open", {{"path", "file:///etc/passwd"}});
  EXPECT_FALSE(refused.ok);
  auto opened = call("plugin:shell|open", {{"path", "https://example.com/a b;c"}});
  EXPECT_TRUE(opened.ok) << opened.body;
  std::string text;
  // The opener runs after the answer has been sent, so the file is polled for up to 100 × 50 ms =
  // 5 s.
  for (int i = 0; i < 100 && text.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  EXPECT_EQ(text, "1\nhttps://example.com/a b;c\n");
  // PATH is restored before the execute check, so the refusal of execute cannot depend on the fake
  // opener.
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(call("plugin:shell|execute", {{"program", "sh"}}).ok);
}

TEST_F(PluginsTest, StartLinksAreCurrentAndEveryLinkIsSent) {
  auto before = call("plugin:deep-link|get_current");
  ASSERT_TRUE(before.ok);
  EXPECT_TRUE(before.body.is_null());
  // A start delivery made only of links outside the scheme emits nothing and leaves no current
  // link.
  deliver_deep_links(app, {"file:///tmp/a.md"}, true);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(call("plugin:deep-link|get_current").body.is_null());
  // The file link is dropped, the other two arrive as a single event, and get_current answers that
  // same array.
  deliver_deep_links(app, {"file:///tmp/a.md", "quillery://open/Brain/notes/a.md", "QUILLERY://open/B/s/n.md"}, true);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "deep-link://new-url");
  json at_start = {"quillery://open/Brain/notes/a.md", "QUILLERY://open/B/s/n.md"};
  EXPECT_EQ(events[0].second, at_start);
  EXPECT_EQ(call("plugin:deep-link|get_current").body, at_start);

  // A link handed over later reaches the page but never replaces the start's links, which
  // every page load (a brain switch reloads) asks for again.
  deliver_deep_links(app, {"quillery://open/Other/s/later.md"}, false);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].second, json({"quillery://open/Other/s/later.md"}));
  EXPECT_EQ(call("plugin:deep-link|get_current").body, at_start);
}

TEST_F(PluginsTest, LinksWhileRunningLeaveNoCurrentLink) {
  deliver_deep_links(app, {"quillery://open/Brain/notes/a.md"}, false);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_TRUE(call("plugin:deep-link|get_current").body.is_null());
}

TEST_F(PluginsTest, FolderPickerAnswersThePathOrNullUnderThePagesTitle) {
  // next is captured by reference, so resetting it makes the next pick return nullopt, which comes
  // back as a null body.
  std::optional<std::string> next = "/home/u/Brain";
  std::vector<std::string> titles;
  app.pick_folder = [&](const std::string& title) {
    titles.push_back(title);
    return next;
  };
  auto chosen = call("plugin:dialog|open", {{"options", {{"directory", true}, {"title", "Select brain location"}}}});
  EXPECT_TRUE(chosen.ok);
  EXPECT_EQ(chosen.body, "/home/u/Brain");
  next.reset();
  // Without an "options" object the picker still opens, but with an empty title, as the titles
  // check below shows.
  auto cancelled = call("plugin:dialog|open", {{"directory", true}});
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.body.is_null());
  EXPECT_EQ(titles, (std::vector<std::string>{"Select brain location", ""}));
  EXPECT_FALSE(call("plugin:dialog|open", {{"directory", false}}).ok);
  EXPECT_FALSE(call("plugin:dialog|save").ok);
}

TEST_F(PluginsTest, MessageBoxesGoThroughTheHostHook) {
  std::vector<MessageBox> shown;
  std::mutex mutex;
  // The lock is needed because dialog answers can run on a task's thread. Traced: ask uses yes_no
  // and so answers true, confirm uses ok_cancel and so answers false, and "Closed?" gives nullopt,
  // which answers null.
  app.message_box = [&](const MessageBox& box) -> std::optional<bool> {
    std::lock_guard lock(mutex);
    shown.push_back(box);
    if (box.message == "Closed?") return std::nullopt;
    return box.buttons == "yes_no";
  };
  auto message = call("plugin:dialog|message", {{"message", "Saved"}, {"kind", "warning"}});
  EXPECT_TRUE(message.ok);
  EXPECT_TRUE(message.body.is_null());
  EXPECT_EQ(call("plugin:dialog|ask", {{"message", "Delete?"}, {"title", "Confirm"}}).body, true);
  EXPECT_EQ(call("plugin:dialog|confirm", {{"message", "Sure?"}}).body, false);
  EXPECT_TRUE(call("plugin:dialog|confirm", {{"message", "Closed?"}}).body.is_null());
  // A message box without a message is refused before it reaches the hook, which is why shown
  // holds 4 boxes.
  EXPECT_FALSE(call("plugin:dialog|message", json::object()).ok);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].kind, "warning");
  EXPECT_EQ(shown[0].buttons, "ok");
  EXPECT_EQ(shown[1].title, "Confirm");
  EXPECT_EQ(shown[2].buttons, "ok_cancel");
}

TEST_F(PluginsTest, CloseIsHeldForAListeningPageAndDestroyEnds) {
  std::vector<int> exits;
  app.exit = [&](int status) { exits.push_back(status); };
  // While the page listens, close only emits the event. destroy exits with 0, and after unlisten a
  // close exits directly.
  EXPECT_TRUE(call("plugin:event|listen", {{"event", kCloseRequestedEvent}}).ok);
  EXPECT_TRUE(app.page_listens(kCloseRequestedEvent));
  EXPECT_TRUE(call("plugin:window|close").ok);
  EXPECT_TRUE(exits.empty());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, kCloseRequestedEvent);
  EXPECT_TRUE(call("plugin:window|destroy").ok);
  EXPECT_EQ(exits, std::vector<int>{0});

  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", kCloseRequestedEvent}}).ok);
  EXPECT_FALSE(app.page_listens(kCloseRequestedEvent));
  EXPECT_TRUE(call("plugin:window|close").ok);
  EXPECT_EQ(exits, (std::vector<int>{0, 0}));
  EXPECT_FALSE(call("plugin:event|listen", {{"event", "bad name"}}).ok);
}

TEST_F(PluginsTest, GrantedButUnprovidedCommandsSaySo) {
  // Each of these names gets the same "not available" text rather than a missing-command error.
  for (const char* name : {"plugin:window|title", "plugin:path|join", "plugin:tray|new", "plugin:updater|check"}) {
    auto r = call(name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.body, std::string(name) + " is not available in this application");
  }
  // An updater registered by its owner afterwards replaces the placeholder.
  app.register_plugin("updater", [](App&, const Call& c, const std::string&) { c.ok("checked"); });
  EXPECT_EQ(call("plugin:updater|check").body, "checked");
}

}  // namespace
}  // namespace quillery::host::plugins
