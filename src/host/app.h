#pragma once
// Our small web-view application framework: managed state, events to every page, the
// asynchronous task pool, plugin commands and the route of every call.
//
// Threads. The host's main thread runs its event loop (GTK's in the desktop host, the
// MainLoop of the test host) and, on it, every synchronous command, menu event, opened file
// and deep link, one at a time. Synchronous commands stay there although several start child
// processes and wait for them (git, up to its 60 s limit; the engine's status; the tray
// status): a synchronous call is answered before the next call, menu event or run event is
// handled, and the page relies on that order (a save finishes before the commit that follows
// it), so none of them can move off the loop without changing what the page sees. The
// commands that only read and may take long, the walks of a section or a brain and the
// search, leave the loop once every call before them has run there: each command's calls
// (a listing's, per section) then run in a lane of their own (lib/lanes), one at a time and
// answered in order, while
// the loop serves everything else. Asynchronous commands, plugin
// commands that block (picker, message box, updater)
// and anything else given to spawn() run on the TaskPool's workers, which grow with the
// waiting tasks; they reach the main thread only through post_main(). Threads outside the
// pool, all detached and living until their work ends or the process does: the skills
// worker (at most one, companion/skills), the index watcher (search/index_watcher, ends
// when it is told to stop), the file-manager reveal (lib/desktop) and the test host's
// socket thread (host/http). The active search's worker (search/active_search), which opens,
// updates and rebuilds the index at a lower priority, lives as long as the search does. Joined before their caller goes on: the
// configuration thread with its 8 MiB stack (lib/startup), the readers of an index rebuild
// and its stamp loader (search/search_index).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include "host/ipc.h"

namespace quillery::host {

std::string demangled_type_name(const std::type_info& t);

// The event a window's close request sends to a page that listens for it; without such
// a listener the window closes at once.
inline constexpr const char* kCloseRequestedEvent = "window://close-requested";

// Grows a worker per waiting task up to a limit; tasks may block (network, pickers,
// child processes), so a small fixed pool could starve. The destructor runs every task
// still queued (each answers a call) and joins the workers, so no task outlives the pool.
class TaskPool {
 public:
  explicit TaskPool(size_t max_workers = 64) : max_workers_(max_workers) {}
  ~TaskPool();
  void spawn(std::function<void()> task);

 private:
  void worker();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  size_t max_workers_;
  bool stopping_ = false;
};

// The application menu as data, so that every host can show the same one.
struct MenuItem {
  // Edit items act on the focused text of the page by themselves.
  enum class Kind { Item, Separator, Undo, Redo, Cut, Copy, Paste, SelectAll };
  Kind kind = Kind::Item;
  std::string id;           // Item only: sent to menu_event when chosen
  std::string text;         // Item only
  std::string accelerator;  // Item only, e.g. "CmdOrCtrl+Q"; empty for none
};
struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

// A native message box. `buttons`: "ok", "ok_cancel" or "yes_no"; `kind`: "info",
// "warning" or "error".
struct MessageBox {
  std::string title;
  std::string message;
  std::string kind = "info";
  std::string buttons = "ok";
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

using EventSink = std::function<void(const std::string& event, const json& payload)>;
// A plugin command handler: gets the command part after "plugin:<name>|" and answers the call.
using PluginHandler = std::function<void(App& app, const Call& call, const std::string& command)>;
// The command dispatcher: true when it recognised the name (and will answer).
using CommandHandler = std::function<bool(App& app, const Call& call)>;
// Checks a plugin call against the permissions granted to the page ("" when allowed).
using PluginCallCheck = std::function<Result<void>(const Call& call, const std::string& plugin, const std::string& command)>;

class App {
 public:
  App();
  // Finishes the running and queued tasks first: they use the rest of the App.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Managed state: one value per type, for the life of the process.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    auto key = std::type_index(typeid(T));
    if (states_.count(key)) {
      std::fprintf(stderr, "state for type '%s' is already being managed\n", demangled_type_name(typeid(T)).c_str());
      std::abort();
    }
    states_[key] = std::static_pointer_cast<void>(std::move(value));
  }
  template <class T>
  T& state() {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) {
      std::fprintf(stderr, "state() called before manage() for %s\n", demangled_type_name(typeid(T)).c_str());
      std::abort();
    }
    return *static_cast<T*>(it->second.get());
  }

  // Sends an event to every page and listener. Fails on a name with characters other
  // than letters, digits, '-', '/', ':' and '_'.
  Result<void> emit(const std::string& event, const json& payload);
  // The same, but held while no page listens for `event` and sent as soon as one does: a
  // request the user makes while the page is still starting is answered, not dropped.
  Result<void> emit_when_listened(const std::string& event, const json& payload);
  void add_event_sink(EventSink sink);
  static bool is_valid_event_name(const std::string& event);

  // Events a page has asked to hear (through the event plugin); hosts use it to decide
  // whether a close request is held back for the page.
  void set_page_listening(const std::string& event, bool listening);
  bool page_listens(const std::string& event) const;
  // A page was loaded afresh: the listeners of the one before are gone.
  void clear_page_listening();

  // The asynchronous runtime, started on first use.
  void spawn(std::function<void()> task);
  // Runs `fn` on the main (event loop) thread. Set by the host.
  void post_main(std::function<void()> fn);
  void set_main_poster(std::function<void(std::function<void()>)> poster) { main_poster_ = std::move(poster); }

  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  void register_plugin(const std::string& name, PluginHandler handler);
  bool has_plugin(const std::string& name) const { return plugins_.count(name) > 0; }
  void set_plugin_call_check(PluginCallCheck check) { plugin_check_ = std::move(check); }

  // The one entry for every call from a page: "plugin:<plugin>|<command>" goes to the
  // plugin after the permission check; other names go to the command handler;
  // unknown names fail with "Command {} not found".
  void invoke(const Call& call);

  // The built-in configuration's version text, "" when none.
  std::string version;

  // What the page may read at once, before its first call (window.__QUILLERY__.info).
  json page_info = json::object();
  // The bridge script of a host: its `bridge_js` function applied to page_info.
  std::string bridge_script(std::string_view bridge_js) const;

  // Services each host provides (the desktop host natively, the test host through its
  // control channel). All may be called from any thread.
  // Ends the event loop (the window was destroyed) with this exit status.
  std::function<void(int status)> exit;
  // Shows the folder picker under `title` ("" for the toolkit's own) and blocks the caller
  // until the user answers; nullopt on cancel.
  std::function<std::optional<std::string>(const std::string& title)> pick_folder;
  // The clipboard's plain text, or the error text to answer.
  std::function<Result<std::string>()> read_clipboard;
  // Shows a message box and blocks the caller until it is answered: true for OK or Yes.
  // True for the OK (yes) button, false for the other one, nothing when the box was closed.
  std::function<std::optional<bool>(const MessageBox& box)> message_box;
  // Installs the application menu (replacing any before); unset in hosts without one.
  std::function<Result<void>(const std::vector<Submenu>& menu)> set_app_menu;

  // Set by the application: a menu item was chosen (its id), on the main thread.
  std::function<void(const std::string& id)> menu_event;
  // Set by the application: URLs that the desktop asked us to open (files, deep links),
  // delivered on the main thread once the window is up; `at_start` for those this process
  // was started with, false for those handed over while it runs.
  std::function<void(const std::vector<std::string>& urls, bool at_start)> open_urls;

 private:
  std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  mutable std::mutex events_mutex_;
  std::vector<EventSink> sinks_;
  std::multiset<std::string> listened_;
  std::map<std::string, json> held_;  // events waiting for a page to listen (the last of each)
  std::unique_ptr<TaskPool> pool_;
  std::once_flag pool_once_;
  std::function<void(std::function<void()>)> main_poster_;
  CommandHandler command_handler_;
  std::map<std::string, PluginHandler> plugins_;
  PluginCallCheck plugin_check_;
};

}  // namespace quillery::host
