/*
 * Tests for the host's call layer and the App that routes calls. Args must read typed keys from a
 * call's payload and give exact error texts. read_call_message must turn message text into a name
 * and arguments, or refuse it. A Call and its copies must answer once, even when they race.
 * Answers must reach a responder either as JSON text or as values. append_json_for_script must
 * escape only when that is smaller. App must route commands and plugin calls, fan events out to
 * its sinks, hold one managed state per type, and run tasks concurrently, finishing them before it
 * or its TaskPool is destroyed.
 */
#include "host/ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/app.h"

namespace quillery::host {
namespace {

// A null responder means any answer is dropped. The tests that use this only look at how Args
// reads the payload.
Call make_call(const std::string& name, json payload) { return Call(name, std::move(payload), nullptr); }

}  // namespace

TEST(Args, EachKindAndItsErrorText) {
  App app;
  // Every argument error starts with the key and the name of the call's command, so each failing
  // case below expects this prefix and then the specific reason.
  const std::string prefix_path = "invalid args `path` for command `read_note`: ";
  struct Case {
    const char* label;
    json payload;
    std::function<std::string(const Args&)> take;  // "" on success, else the error
    std::string error;
  };
  // Maps a result to "" on success or to its error text, so every kind of read is compared against
  // Case::error the same way.
  auto err_of = [](auto r) { return r ? std::string() : r.error(); };
  // An absent key and a null key give different texts for text(). optional_text() accepts both but
  // still refuses a wrong type. For unsigned_integer, -1 is a value error while 2.5 is a type
  // error, and UINT64_MAX is accepted. number() takes an integer but not a numeric string.
  const Case cases[] = {
      {"text", {{"path", "/a.md"}}, [&](const Args& a) { return err_of(a.text("path")); }, ""},
      {"missing text", json::object(), [&](const Args& a) { return err_of(a.text("path")); },
       prefix_path + "command read_note missing required key path"},
      {"text of wrong type", {{"path", 5}}, [&](const Args& a) { return err_of(a.text("path")); },
       prefix_path + "invalid type: integer `5`, expected a string"},
      {"null text", {{"path", nullptr}}, [&](const Args& a) { return err_of(a.text("path")); },
       prefix_path + "invalid type: null, expected a string"},
      {"optional absent", json::object(), [&](const Args& a) { return err_of(a.optional_text("path")); }, ""},
      {"optional null", {{"path", nullptr}}, [&](const Args& a) { return err_of(a.optional_text("path")); }, ""},
      {"optional number", {{"path", 1.5}}, [&](const Args& a) { return err_of(a.optional_text("path")); },
       prefix_path + "invalid type: floating point `1.5`, expected a string"},
      {"negative unsigned", {{"path", -1}}, [&](const Args& a) { return err_of(a.unsigned_integer("path")); },
       prefix_path + "invalid value: integer `-1`, expected u64"},
      {"fractional unsigned", {{"path", 2.5}}, [&](const Args& a) { return err_of(a.unsigned_integer("path")); },
       prefix_path + "invalid type: floating point `2.5`, expected u64"},
      {"largest unsigned", {{"path", UINT64_MAX}}, [&](const Args& a) { return err_of(a.unsigned_integer("path")); }, ""},
      {"integer as number", {{"path", 3}}, [&](const Args& a) { return err_of(a.number("path")); }, ""},
      {"text as number", {{"path", "3"}}, [&](const Args& a) { return err_of(a.number("path")); },
       prefix_path + "invalid type: string \"3\", expected f64"},
      {"list of texts", {{"path", {"a", "b"}}}, [&](const Args& a) { return err_of(a.texts("path")); }, ""},
      {"list with a number", {{"path", {"a", 1}}}, [&](const Args& a) { return err_of(a.texts("path")); },
       prefix_path + "invalid type: integer `1`, expected a string"},
      {"extra keys ignored", {{"path", "x"}, {"other", 1}}, [&](const Args& a) { return err_of(a.text("path")); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a fresh Call and Args, so no payload carries over between cases.
    Call call = make_call("read_note", c.payload);
    Args args(call, app);
    EXPECT_EQ(c.take(args), c.error);
  }
}

// A call built with with_bytes carries raw bytes instead of a JSON object. A keyed read then fails
// with its own text rather than reporting the key as missing.
TEST(Args, BytesPayloadAndValues) {
  App app;
  Call call = Call::with_bytes("write_note", "raw", nullptr);
  Args args(call, app);
  EXPECT_EQ(args.text("path").error(),
            "invalid args `path` for command `write_note`: command write_note expected a value for key path but the "
            "IPC call used a bytes payload");
  // A second key is read as unsigned, so several typed reads from one Args work side by side.
  Call ok = make_call("read_note", {{"path", "/x"}, {"cursorPos", 7}});
  Args a2(ok, app);
  EXPECT_EQ(*a2.text("path"), "/x");
  EXPECT_EQ(*a2.unsigned_integer("cursorPos"), 7u);
}

TEST(CallMessage, ReadsNameAndArgumentsAndRefusesTheRest) {
  auto full = read_call_message(R"({"cmd": "read_note", "args": {"path": "/a.md"}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->name, "read_note");
  EXPECT_EQ(full->args, json({{"path", "/a.md"}}));
  // When `args` is absent, the arguments default to an empty object, not null.
  auto bare = read_call_message(R"({"cmd": "get_settings"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object());

  // The 100000 open brackets must be refused at depth 128, with the error giving that limit,
  // before the parser recurses anywhere near that deep.
  std::string deep = "{\"cmd\": \"read_note\", \"args\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The other refusals are: a top-level array; `cmd` missing or not a string (both give one text);
  // and `cmd` given twice.
  const std::pair<std::string, std::string> refused[] = {
      {deep, "nested more than 128 levels deep"},  // once overflowed the stack of both hosts
      {"[]", "invalid type: sequence, expected a map"},
      {R"({"args": {}})", "the call needs a command name in `cmd`"},
      {R"({"cmd": 1})", "the call needs a command name in `cmd`"},
      {R"({"cmd": "a", "cmd": "b"})", "duplicate field `cmd`"},
  };
  for (const auto& [text, error] : refused) {
    auto r = read_call_message(text);
    ASSERT_FALSE(r) << text.substr(0, 40);
    EXPECT_EQ(r.error(), error);
  }
  // Text after the closing brace makes the whole message refused.
  EXPECT_FALSE(read_call_message("{\"cmd\": \"x\"} trailing"));
}

TEST(Call, AnsweredExactlyOnce) {
  int answers = 0;
  json last;
  Call call("x", json::object(), [&](bool ok, const json& body) {
    ++answers;
    last = body;
  });
  // The copy's later err() must not reach the responder. A Call and its copies therefore count as
  // one call with one answer.
  Call copy = call;
  call.ok(1);
  copy.err("late");
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last, 1);
}

// A responder made by answered_as_text receives the serialized JSON body, not a value.
TEST(Call, AnswersReachAHostAsTextAndATestAsValues) {
  std::vector<std::pair<bool, std::string>> texts;
  auto host_call = [&] {
    return Call::answered_as_text("x", json::object(), [&](bool ok, const std::string& body) { texts.emplace_back(ok, body); });
  };
  host_call().ok(json{{"name", "é \"q\""}, {"n", 1}});
  // ok_json_text passes already serialized text through unchanged. err() serializes its message as
  // a JSON string, with quotes.
  host_call().ok_json_text(R"([{"name":"a"}])");
  host_call().err("Note not found");
  host_call().ok(std::string("\xff"));  // invalid UTF-8 is replaced, never thrown
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], std::pair(true, std::string(R"({"name":"é \"q\"","n":1})")));
  EXPECT_EQ(texts[1], std::pair(true, std::string(R"([{"name":"a"}])")));
  EXPECT_EQ(texts[2], std::pair(false, std::string(R"("Note not found")")));
  // The invalid byte comes out as the Unicode replacement character inside a JSON string.
  EXPECT_EQ(texts[3], std::pair(true, std::string("\"\xef\xbf\xbd\"")));

  json value;
  // With a value responder, the same ok_json_text call parses the text back into a json value.
  Call("x", json::object(), [&](bool, const json& body) { value = body; }).ok_json_text(R"([{"name":"a"}])");
  EXPECT_EQ(value, json::parse(R"([{"name":"a"}])"));
}

TEST(JsonForScript, EscapesBeyondAsciiOnlyWhenThatIsSmaller) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {R"(["plain"])", R"(["plain"])"},
      // Mostly ASCII: escaped, surrogate pairs beyond the first plane.
      {"[\"caf\xc3\xa9 and more text\",\"\xf0\x9f\x98\x80 smiles all day long\"]",
       R"(["caf\u00e9 and more text","\ud83d\ude00 smiles all day long"])"},
      {"\"\xe6\x96\x87\xe4\xbb\xb6 is a file, a long English text after it\"",
       R"("\u6587\u4ef6 is a file, a long English text after it")"},
      // Mostly beyond ASCII: as it is, two bytes a character being smaller than escapes.
      {"\"\xe6\x96\x87\xe4\xbb\xb6\xe6\x96\x87\xe4\xbb\xb6\"", "\"\xe6\x96\x87\xe4\xbb\xb6\xe6\x96\x87\xe4\xbb\xb6\""},
  };
  for (const auto& c : cases) {
    // The prefix mimics the answer envelope the hosts build. append_json_for_script appends after
    // it and must leave the prefix alone.
    std::string out = "{\"ok\":";
    append_json_for_script(out, c.json);
    EXPECT_EQ(out, "{\"ok\":" + c.want) << c.json;
    // The same values either way.
    EXPECT_EQ(json::parse(c.want), json::parse(c.json)) << c.json;
  }
  // A large answer, closed after it as the hosts close it, is held once: its buffer is not
  // grown to twice its size for the closing brace.
  for (const std::string& piece : {std::string("\"name\","), std::string("\"caf\xc3\xa9 au lait, a long text\",")}) {
    // Two pieces are used. One is pure ASCII. The other has a non-ASCII character, so the escaping
    // path is measured too, not only the plain copy.
    std::string big = "[";
    while (big.size() < 1'000'000) big += piece;
    big += "0]";
    std::string out = "{\"ok\":";
    append_json_for_script(out, big);
    out += '}';
    // Capacity under size × 1.125 means that appending '}' did not trigger a doubling. For a 1 MB
    // answer, that would leave about 1 MB unused.
    EXPECT_LT(out.capacity(), out.size() + out.size() / 8) << piece;
  }
}

// Eight threads each hold their own copy and spin on `go` so that they answer at nearly the same
// moment. Odd ones call ok and even ones call err. Exactly one answer may get through.
TEST(Call, AnswersRacingFromManyThreadsReachTheResponderOnce) {
  std::atomic<int> answers = 0;
  Call call("x", json::object(), [&](bool, const json&) { ++answers; });
  std::atomic<bool> go = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i, copy = call] {
      while (!go) std::this_thread::yield();
      if (i % 2) copy.ok(i);
      else copy.err("late");
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers, 1);
}

// The command handler is asked first, and returning false means "not mine". Names are
// case-sensitive. A "plugin:<plugin>|<command>" name is split into plugin and command. The plugin
// call check runs before the plugin, and its failure text becomes the error body. An unknown
// plugin gets the same "not found" text as an unknown command, with the full name in it.
TEST(App, RoutesCallsAndReportsUnknownNames) {
  App app;
  app.set_command_handler([](App&, const Call& c) {
    if (c.name() != "known") return false;
    c.ok("yes");
    return true;
  });
  app.register_plugin("event", [](App& a, const Call& c, const std::string& cmd) { c.ok(cmd); });
  app.set_plugin_call_check([](const Call&, const std::string&, const std::string& cmd) -> Result<void> {
    if (cmd == "forbidden") return fail("event.forbidden not allowed");
    return {};
  });
  struct Case {
    const char* name;
    bool ok;
    json body;
  };
  const Case cases[] = {
      {"known", true, "yes"},
      {"Known", false, "Command Known not found"},
      {"plugin:event|listen", true, "listen"},
      {"plugin:event|forbidden", false, "event.forbidden not allowed"},
      {"plugin:nothing|listen", false, "Command plugin:nothing|listen not found"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    json body;
    app.invoke(Call(c.name, json::object(), [&](bool o, const json& b) {
      ok = o;
      body = b;
    }));
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(body, c.body) << c.name;
  }
}

// emit succeeds only for valid names: a space or an empty name is refused, and refused events
// reach no sink. Each accepted event reaches every sink in the order the sinks were added.
TEST(App, EventsReachEverySinkAndNamesAreChecked) {
  App app;
  std::vector<std::string> seen;
  app.add_event_sink([&](const std::string& e, const json&) { seen.push_back("a:" + e); });
  app.add_event_sink([&](const std::string& e, const json&) { seen.push_back("b:" + e); });
  EXPECT_TRUE(app.emit("open-file", "/x.md"));
  EXPECT_TRUE(app.emit("deep-link://new-url", nullptr));
  EXPECT_FALSE(app.emit("bad name", nullptr));
  EXPECT_FALSE(app.emit("", nullptr));
  EXPECT_EQ(seen, (std::vector<std::string>{"a:open-file", "b:open-file", "a:deep-link://new-url", "b:deep-link://new-url"}));
  // Page listening is counted. After two `true` calls and one `false`, the page still listens, and
  // only the second `false` stops it.
  app.set_page_listening("quit-requested", true);
  app.set_page_listening("quit-requested", true);
  app.set_page_listening("quit-requested", false);
  EXPECT_TRUE(app.page_listens("quit-requested"));
  app.set_page_listening("quit-requested", false);
  EXPECT_FALSE(app.page_listens("quit-requested"));
}

struct Marker {
  int value = 0;
};

// Reading state before manage(), or managing one type twice, aborts, and the message names the
// type. A managed shared_ptr is then read back by type through state<T>().
TEST(AppDeathTest, ManagedStateIsRegisteredOnceAndBeforeUse) {
  EXPECT_DEATH(
      {
        App app;
        app.state<Marker>();
      },
      "state\\(\\) called before manage\\(\\) for quillery::host::Marker");
  EXPECT_DEATH(
      {
        App app;
        app.manage(std::make_shared<Marker>());
        app.manage(std::make_shared<Marker>());
      },
      "state for type 'quillery::host::Marker' is already being managed");
  App app;
  app.manage(std::make_shared<Marker>(Marker{4}));
  EXPECT_EQ(app.state<Marker>().value, 4);
}

// If stage 2 is never reached, the 10-second wait fails the test instead of hanging it.
TEST(App, TasksRunConcurrently) {
  App app;
  std::mutex m;
  std::condition_variable cv;
  int stage = 0;
  // The first task waits for the second: a single worker would deadlock here.
  app.spawn([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return stage == 1; });
    stage = 2;
    cv.notify_all();
  });
  app.spawn([&] {
    std::lock_guard lock(m);
    stage = 1;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return stage == 2; }));
}

// The first task sleeps for 50 ms, so the other 20 tasks and the re-spawning task are still queued
// when the destructor starts. All 21 counters must run. A task spawned from inside the pool during
// destruction must also run.
TEST(TaskPool, DestructionRunsEveryQueuedTaskAndJoins) {
  std::atomic<int> ran = 0;
  std::atomic<bool> respawned = false;
  {
    // One worker, so that the later tasks are still queued when the pool goes.
    TaskPool pool(1);
    pool.spawn([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++ran;
    });
    for (int i = 0; i < 20; ++i) pool.spawn([&] { ++ran; });
    // A task that spawns another while the pool is being destroyed.
    pool.spawn([&] { pool.spawn([&] { respawned = true; }); });
  }
  EXPECT_EQ(ran, 21);
  EXPECT_TRUE(respawned);
}

TEST(App, DestructionWaitsForTasksThatStillUseIt) {
  std::atomic<int> heard = 0;
  {
    App app;
    app.add_event_sink([&](const std::string&, const json&) { ++heard; });
    // The poster runs fn immediately, so post_main emits on the worker thread itself. Each of the
    // 8 tasks therefore reaches the sink while the App exists, but only if the destructor waits
    // for them.
    app.set_main_poster([](std::function<void()> fn) { fn(); });
    for (int i = 0; i < 8; ++i)
      app.spawn([&app] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        app.post_main([&app] { (void)app.emit("done", nullptr); });
      });
  }
  EXPECT_EQ(heard, 8);
}

}  // namespace quillery::host
