/*
 * Exercises the desktop layer: the file-URL table, how opened files reach the pending slot and the
 * event sink, the version and clipboard commands, revealing a file through a fake xdg-open and
 * through a private D-Bus session bus, the application menu, the built-in configuration, and
 * window backgrounds checked against the embedded style sheet. Fixture wires up a host::App with
 * its own AppState and slot, the real plugins and a sink that records each emit in order.
 * ScopedEnv changes one environment variable for a scope and restores it on exit.
 */
#include "lib/desktop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/assets.h"
#include "host/plugins/plugins.h"
#include "lib/config.h"
#include "lib/menu.h"

namespace quillery::lib {
namespace {

using namespace std::chrono_literals;
using host::json;

std::string temp_dir() {
  // mkdtemp replaces the XXXXXX in place, so the template must be a writable array. Each call
  // creates a new folder.
  char tmpl[] = "/tmp/quillery-desktop-XXXXXX";
  return mkdtemp(tmpl);
}

// A missing or empty file gives "", which wait_for_file treats as not yet written.
std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits for a file that a detached child writes.
std::string wait_for_file(const std::string& path) {
  // Polls for up to 200 × 25 ms = 5 s. An empty result means the child never wrote the file.
  for (int i = 0; i < 200; ++i) {
    std::string text = read_all(path);
    if (!text.empty()) return text;
    std::this_thread::sleep_for(25ms);
  }
  return {};
}

// An opener on PATH that records its arguments, one per line.
std::string fake_opener(const std::string& dir, const std::string& out) {
  // The script writes the argument count and then each argument to a temporary file and renames it
  // into place, so a reader never sees half a file. For one folder URI the output is "1\n<uri>\n".
  std::string script = dir + "/xdg-open";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " << out << ".tmp && mv " << out << ".tmp " << out
                        << "\n";
  // The executable bits let find_program pick the script up from PATH.
  chmod(script.c_str(), 0755);
  return script;
}

class ScopedEnv {
 public:
  // Remembers the previous value if there was one. A null value removes the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Guards are destroyed in reverse order of declaration, so nested overrides of the same variable
  // unwind to the original value.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Points at the caller's string, which must outlive the guard. The tests pass literals or
  // strings that live longer.
  const char* name_;
  std::optional<std::string> old_;
};

struct Fixture {
  // Registering the plugins from build_context installs the deep-link plugin, whose events the
  // open_urls test expects.
  Fixture() {
    auto state = std::make_shared<AppState>();
    state->pending_open = std::make_shared<PendingOpen>();
    app.manage(state);
    host::plugins::register_plugins(app, build_context().plugins);
    app.add_event_sink([this](const std::string& e, const json& p) { events.push_back({e, p}); });
  }
  AppState& state() { return app.state<AppState>(); }
  host::App app;
  std::vector<std::pair<std::string, json>> events;
};

// Each row pairs a URL with its expected path, or nullopt when the URL is refused. The rows cover
// scheme case, a localhost host, decoded UTF-8 bytes, a dropped query and fragment, encoded dot
// segments, the root, foreign hosts, a host without a path, a deep link and a bare path.
TEST(FileUrl, ConversionTable) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"file:///Users/a/Notes/x.md", "/Users/a/Notes/x.md"},
      {"file://localhost/tmp/a%20b.md", "/tmp/a b.md"},
      {"FILE:///tmp/x.md", "/tmp/x.md"},
      {"file:///tmp/%C3%A9t%C3%A9.md", "/tmp/\xC3\xA9t\xC3\xA9.md"},
      {"file:///tmp/x.md?query#frag", "/tmp/x.md"},
      {"file:///a/b/../c.md", "/a/c.md"},
      {"file:///a/b/%2e%2E/c.md", "/a/c.md"},
      {"file:///a/./b.md", "/a/b.md"},
      {"file:///", "/"},
      {"file://server/share/x.md", std::nullopt},
      {"file://localhost", std::nullopt},
      {"quillery://open/Brain/notes/a.md", std::nullopt},
      {"https://example.com/x.md", std::nullopt},
      {"/tmp/plain-path.md", std::nullopt},
  };
  // The URL is streamed into the failure message so that a failing row names itself.
  for (const auto& [url, expected] : cases) EXPECT_EQ(file_url_to_path(url), expected) << url;
}

TEST(OpenedFiles, TwoFilesArriveInOrderAndTheLastStays) {
  Fixture f;
  // One call with two URLs gives two events in order, and each one overwrites the slot.
  handle_opened_files(f.app, *f.state().pending_open, {"file:///Users/a/Notes/one.md", "file:///Users/a/Notes/sub/two.md"});
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(f.events[0], (std::pair<std::string, json>{"open-file", "/Users/a/Notes/one.md"}));
  EXPECT_EQ(f.events[1], (std::pair<std::string, json>{"open-file", "/Users/a/Notes/sub/two.md"}));
  // The event does not empty the slot: a page that loads later still gets the file once.
  EXPECT_EQ(get_pending_open(f.state()), "/Users/a/Notes/sub/two.md");
  // Taking the slot empties it, so the second take finds nothing.
  EXPECT_EQ(get_pending_open(f.state()), std::nullopt);
}

TEST(OpenedFiles, EveryLocalFileGoesToThePageAndNothingElse) {
  Fixture f;
  // A file in no brain goes too: the page says it is in no brain (a start with it opens the
  // window, which must not stay silent). Links and files of other hosts are not files here.
  handle_opened_files(f.app, *f.state().pending_open,
                      {"file:///Users/b/x.md", "quillery://open/A/s/n.md", "file://host/Users/a/Notes/y.md"});
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0], (std::pair<std::string, json>{"open-file", "/Users/b/x.md"}));
  EXPECT_EQ(get_pending_open(f.state()), "/Users/b/x.md");
  // A call with nothing local emits nothing, and the count stays at one.
  handle_opened_files(f.app, *f.state().pending_open, {"quillery://open/A/s/n.md"});
  EXPECT_EQ(f.events.size(), 1u);
}

TEST(OpenedFiles, NamesThatAreNotUtf8ArriveWithReplacementCharacters) {
  Fixture f;
  // %FF decodes to the byte 0xFF, which is not UTF-8. lossy_utf8 replaces it with U+FFFD, whose
  // UTF-8 bytes are EF BF BD.
  handle_opened_files(f.app, *f.state().pending_open, {"file:///n/%FF.md"});
  EXPECT_EQ(get_pending_open(f.state()), "/n/\xEF\xBF\xBD.md");
}

// The whole route as the hosts drive it: deep links to the plugin, files to the slot.
TEST(OpenedFiles, OpenUrlsSendsLinksToThePluginAndFilesToTheSlot) {
  std::string root = temp_dir();
  // Home, data and MNEMORA_HOME all point into the temporary folder, so the real settings code
  // reads the brain written below rather than the user's.
  ScopedEnv data("XDG_DATA_HOME", (root + "/data").c_str());
  ScopedEnv home("HOME", root.c_str());
  ScopedEnv mnemora("MNEMORA_HOME", (root + "/mnemora").c_str());
  ASSERT_EQ(system(("mkdir -p " + root + "/data/quillery").c_str()), 0);
  std::ofstream(root + "/data/quillery/settings.json")
      << R"({"vaults":[{"id":"b1","name":"Brain","path":")" << root << R"(/brain"}],"active_vault":"b1"})";
  Fixture f;
  install_desktop_handlers(f.app);
  // open_urls hands the link to the deep-link plugin before handling files, which is why the
  // plugin's event comes first.
  f.app.open_urls({"quillery://open/Brain/notes/a.md", "file://" + root + "/brain/notes/a.md"}, false);
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(f.events[0].first, "deep-link://new-url");
  EXPECT_EQ(f.events[1], (std::pair<std::string, json>{"open-file", root + "/brain/notes/a.md"}));
  EXPECT_EQ(get_pending_open(f.state()), root + "/brain/notes/a.md");
}

TEST(DesktopCommands, VersionAndClipboard) {
  Fixture f;
  EXPECT_EQ(get_app_version(f.app), "unknown");
  // Copies the version from the build configuration, which this build sets to "2.4.0".
  f.app.version = build_context().version;
  EXPECT_EQ(get_app_version(f.app), "2.4.0");

  // With no clipboard reader installed, the command returns an error instead of text.
  EXPECT_FALSE(read_clipboard_text(f.app).has_value());
  f.app.read_clipboard = [] { return Result<std::string>("line one\nline two\n"); };
  EXPECT_EQ(read_clipboard_text(f.app), "line one\nline two\n");
}

TEST(RevealInFinder, WithoutASessionBusOpensTheFolderAsAUri) {
  std::string dir = temp_dir();
  std::string out = dir + "/args";
  fake_opener(dir, out);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The fake opener's folder comes first on PATH, so it shadows any real xdg-open.
  ScopedEnv path("PATH", (dir + ":" + old_path).c_str());
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  // With no bus address and a runtime folder that has no "bus" entry, session_bus_reachable is
  // false and the folder is opened directly.
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.c_str());
  ScopedEnv cwd_guard("PWD", nullptr);

  // Neither the file nor its folder has to exist. The folder's URI escapes the space as %20.
  EXPECT_TRUE(reveal_in_finder(dir + "/missing folder/note.md").has_value());
  EXPECT_EQ(wait_for_file(out), "1\nfile://" + dir + "/missing%20folder\n");

  // A relative path that begins with "-" is resolved to a URI and never read as an option.
  unlink(out.c_str());
  // getcwd with a null buffer allocates the result, hence the free below.
  char* here = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_TRUE(reveal_in_finder("-rf").has_value());
  EXPECT_EQ(wait_for_file(out), "1\nfile://" + dir + "\n");
  ASSERT_EQ(chdir(here), 0);
  free(here);

  // With PATH pointing nowhere, xdg-open cannot be found and open_folder returns ENOENT's text.
  ScopedEnv no_path("PATH", "/nonexistent");
  EXPECT_EQ(reveal_in_finder("/tmp/x.md").error(), "No such file or directory (os error 2)");
}

// A private session bus with a file manager that records what it was asked to show.
TEST(RevealInFinder, AsksTheFileManagerOverTheSessionBus) {
  // g_test_dbus_up starts a private bus and points DBUS_SESSION_BUS_ADDRESS at it.
  // session_bus_reachable then returns true, and the gdbus child talks to this bus.
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);

  // Shared between the server thread and the test, with mutex guarding shown and owned.
  struct Server {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::mutex mutex;
    std::vector<std::string> shown;
    bool owned = false;
  } server;
  std::thread thread([&server] {
    // Making the new context the thread default lets the connection dispatch method calls on this
    // thread's loop.
    g_main_context_push_thread_default(server.context);
    // A private connection: the shared one would outlive the test bus.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // These flags authenticate as a client and register with the message bus, which gives the
    // connection a unique name.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    // The handler copies each URI from the first argument into shown under the lock. It replies
    // with no values so that the gdbus call exits successfully.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* s = static_cast<Server*>(data);
          GVariantIter* iter = nullptr;
          const gchar* startup = nullptr;
          // "&s" borrows the startup string without copying it; the handler never reads it.
          g_variant_get(params, "(as&s)", &iter, &startup);
          const gchar* uri = nullptr;
          std::lock_guard lock(s->mutex);
          while (g_variant_iter_next(iter, "&s", &uri)) s->shown.emplace_back(uri);
          g_variant_iter_free(iter);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {nullptr}};
    guint object = g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, &server,
                                      nullptr, nullptr);
    // Requests the FileManager1 name with no flags. A null reply means the call itself failed, and
    // owned records this.
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    {
      std::lock_guard lock(server.mutex);
      server.owned = reply != nullptr;
    }
    // Runs until the test quits the loop, then releases the object, node info and connection in
    // reverse order of setup.
    g_main_loop_run(server.loop);
    g_dbus_connection_unregister_object(conn, object);
    g_dbus_node_info_unref(info);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    g_main_context_pop_thread_default(server.context);
  });
  // Waits up to 2 s for the name. Without it, ShowItems would find no owner and the command would
  // fall back to xdg-open.
  for (int i = 0; i < 200; ++i) {
    std::lock_guard lock(server.mutex);
    if (server.owned) break;
    std::this_thread::sleep_for(10ms);
  }

  // The space and the leading "-" in the file name must both survive in the URI.
  EXPECT_TRUE(reveal_in_finder("/tmp/a folder/-note.md").has_value());
  std::vector<std::string> shown;
  // Polls for up to 10 s, copying under the lock because the handler runs on the server thread.
  for (int i = 0; i < 400 && shown.empty(); ++i) {
    std::this_thread::sleep_for(25ms);
    std::lock_guard lock(server.mutex);
    shown = server.shown;
  }
  EXPECT_EQ(shown, std::vector<std::string>{"file:///tmp/a%20folder/-note.md"});

  // Quitting the loop lets the thread clean up before the context and the bus are released.
  g_main_loop_quit(server.loop);
  thread.join();
  g_main_loop_unref(server.loop);
  g_main_context_unref(server.context);
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

TEST(Menu, ItemsAndEvents) {
  // Two submenus: the application's own menu and Edit.
  auto menu = app_menu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].title, "Quillery");
  ASSERT_EQ(menu[0].items.size(), 3u);
  EXPECT_EQ(menu[0].items[0].text, "Settings...");
  EXPECT_EQ(menu[0].items[0].accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(menu[0].items[1].kind, host::MenuItem::Kind::Separator);
  EXPECT_EQ(menu[0].items[2].text, "Quit Quillery");
  EXPECT_EQ(menu[0].items[2].id, "quit");
  EXPECT_EQ(menu[1].title, "Edit");
  EXPECT_EQ(menu[1].items.size(), 7u);

  Fixture f;
  std::vector<host::Submenu> installed;
  f.app.set_app_menu = [&](const std::vector<host::Submenu>& m) -> Result<void> {
    installed = m;
    return {};
  };
  ASSERT_TRUE(setup_app_menu(f.app).has_value());
  EXPECT_EQ(installed.size(), 2u);
  // Only exact ids act: "Quit" and "quit " are ignored, "settings" emits at once, and both "quit"s
  // wait for a listener.
  for (const char* id : {"settings", "quit", "Quit", "quit ", "other", "quit"}) f.app.menu_event(id);
  // Quit waits for a page that listens for it (the page may still be starting), and comes once.
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0], (std::pair<std::string, json>{"open-settings", nullptr}));
  // Starting to listen delivers the held request once, even though "quit" was chosen twice.
  f.app.set_page_listening("quit-requested", true);
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(f.events[1], (std::pair<std::string, json>{"quit-requested", nullptr}));
  // Listening again sends nothing new. A later quit is then sent at once.
  f.app.set_page_listening("quit-requested", true);
  f.app.menu_event("quit");
  ASSERT_EQ(f.events.size(), 3u);
  EXPECT_EQ(f.events[2], (std::pair<std::string, json>{"quit-requested", nullptr}));

  // A failing menu setter's error is passed through unchanged.
  f.app.set_app_menu = [](const std::vector<host::Submenu>&) -> Result<void> { return fail("no menu bar"); };
  EXPECT_EQ(setup_app_menu(f.app).error(), "no menu bar");
  // An event name containing a space gets no value back.
  EXPECT_FALSE(emit_app_event(f.app, "bad name").has_value());
}

TEST(Config, TheValuesTheApplicationDependsOn) {
  AppConfig c = build_context();
  EXPECT_EQ(c.product_name, "Quillery");
  EXPECT_EQ(c.version, "2.4.0");
  EXPECT_EQ(c.description, "Lightweight markdown notes app");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quillery");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1200, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(800, 600));
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_EQ(c.plugins["deep-link"], (json{{"desktop", {{"schemes", {"quillery"}}}}}));
  // Exactly one updater endpoint, served over https and ending at the release manifest's path.
  ASSERT_EQ(c.plugins["updater"]["endpoints"].size(), 1u);
  std::string endpoint = c.plugins["updater"]["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/downloads/quillery/latest.json")) << endpoint;
  EXPECT_EQ(c.plugins["updater"]["pubkey"].get<std::string>().size(), 152u);
  ASSERT_NE(c.permissions, nullptr);
  EXPECT_EQ(c.permissions->size(), 101u);
}

// The window's background before the page paints must be the page's own: each theme's
// --bg-primary in the embedded style sheet (minified, so "#fff" may stand for "#ffffff").
TEST(WindowBackground, MatchesThePagesStyleSheet) {
  std::string css;
  // Joins every embedded .css asset, so the searches below cover the whole style sheet.
  for (size_t i = 0; i < host::asset_count(); ++i)
    if (host::asset_at(i).path.ends_with(".css")) css += host::asset_bytes(host::asset_at(i));
  ASSERT_FALSE(css.empty());
  // Expands three-digit hex colours and lowers their case: "#FfF" becomes "#ffffff".
  auto long_hex = [](std::string c) {
    if (c.size() == 4) c = {'#', c[1], c[1], c[2], c[2], c[3], c[3]};
    for (auto& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return c;
  };
  // Finds the selector, then the first --bg-primary after it (13 is the length of
  // "--bg-primary:"). The value ends at ";" or "}", so "--bg-primary: #fff}" yields "#ffffff".
  auto bg_after = [&](const std::string& selector) {
    size_t at = css.find(selector);
    EXPECT_NE(at, std::string::npos) << selector;
    if (at == std::string::npos) return std::string();
    size_t var = css.find("--bg-primary:", at) + 13;
    while (css[var] == ' ') ++var;
    return long_hex(css.substr(var, css.find_first_of(";}", var) - var));
  };
  // For each named theme the light colour must match the sheet, and the dark colour must equal the
  // light one.
  for (const char* theme : {"original", "yellow-pad", "classic-light", "classic-dark", "antropique", "true-dark"}) {
    auto bg = window_background(theme);
    EXPECT_EQ(bg.light, bg_after(std::string("data-theme=") + theme + "]")) << theme;
    EXPECT_EQ(bg.light, bg.dark) << theme;
  }
  auto system = window_background("system");
  // The light colour for "system" comes from the :root rule, and the dark one from the rule for
  // pages without a data-theme attribute.
  EXPECT_EQ(system.light, bg_after(":root{"));
  EXPECT_EQ(system.dark, bg_after(":root:not([data-theme])"));
  // An unknown theme falls back to the light colour of "system".
  EXPECT_EQ(window_background("no-such-theme").light, system.light);
}

}  // namespace
}  // namespace quillery::lib
