/*
 * Handles the plugin commands the page may call: deep-link, dialog, shell, window and event.
 * register_plugins manages the shared DeepLinks state first, so it must run before
 * deliver_deep_links or get_current, since reading unmanaged state aborts. It then gives every
 * other plugin in the permission table a handler that refuses. Dialogs answer from spawned tasks
 * that capture the Call by value. Window close either asks the page or exits, depending on whether
 * the page listens for the close request.
 */
#include "host/plugins/plugins.h"

#include <mutex>

#include "host/permissions.h"
#include "platform/process.h"

namespace quillery::host::plugins {
namespace {

struct DeepLinks {
  // Guards both the configured schemes and the links the process started with. An empty `current`
  // means there were none, and get_current answers null.
  std::mutex mutex;
  std::vector<std::string> schemes;
  std::optional<std::vector<std::string>> current;
};

// The framework's page interface nests some arguments under "options"; accept both forms.
json options_of(const Call& call) {
  // A payload that is not an object is read as empty. Nested keys override top-level ones:
  // {"title":"a","options":{"title":"b"}} gives title "b".
  json out = call.payload().is_object() ? call.payload() : json::object();
  if (out.contains("options") && out["options"].is_object()) {
    json nested = out["options"];
    out.erase("options");
    out.update(nested);
  }
  return out;
}

std::optional<std::string> text_field(const json& args, const char* key) {
  auto it = args.find(key);
  // A key that is present but not a string is treated like an absent one.
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string scheme_of(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

void deep_link_plugin(App& app, const Call& call, const std::string& command) {
  if (command != "get_current") return call.err(not_available("deep-link", command));
  auto& links = app.state<DeepLinks>();
  std::lock_guard lock(links.mutex);
  call.ok(links.current ? json(*links.current) : json(nullptr));
}

// Message boxes and the picker block until answered, so they run as tasks and never
// hold up the main thread.
void dialog_plugin(App& app, const Call& call, const std::string& command) {
  json args = options_of(call);
  if (command == "open") {
    // Only folder picking is served: without `directory: true` the call is refused before any
    // picker runs.
    if (!args.value("directory", false)) return call.err("Only folders can be chosen in this application");
    if (!app.pick_folder) return call.err("The folder picker is not available");
    bool multiple = args.value("multiple", false);
    std::string title = text_field(args, "title").value_or("");
    // The Call is copied into the task, so it can be answered after this handler returns. A
    // cancelled picker answers null. With `multiple`, the one chosen folder is wrapped in an
    // array.
    app.spawn([&app, call, multiple, title] {
      auto chosen = app.pick_folder(title);
      if (!chosen) return call.ok(nullptr);
      call.ok(multiple ? json::array({*chosen}) : json(*chosen));
    });
    return;
  }
  if (command != "message" && command != "ask" && command != "confirm") return call.err(not_available("dialog", command));
  auto message = text_field(args, "message");
  if (!message) return call.err("invalid args `message` for command `" + command + "`: a text is required");
  if (!app.message_box) return call.err("Message boxes are not available");
  MessageBox box;
  box.message = *message;
  box.title = text_field(args, "title").value_or("Quillery");
  box.kind = text_field(args, "kind").value_or("info");
  // "message" shows a single OK button, "ask" shows yes/no and "confirm" shows ok/cancel. When
  // okLabel or cancelLabel is missing, yesLabel or noLabel is used in its place.
  box.buttons = command == "message" ? "ok" : command == "ask" ? "yes_no" : "ok_cancel";
  box.ok_label = text_field(args, "okLabel");
  if (!box.ok_label) box.ok_label = text_field(args, "yesLabel");
  box.cancel_label = text_field(args, "cancelLabel");
  if (!box.cancel_label) box.cancel_label = text_field(args, "noLabel");
  app.spawn([&app, call, box, command] {
    auto answer = app.message_box(box);
    // A box closed without a button (Escape, its close button) answers null.
    call.ok(command == "message" || !answer ? json(nullptr) : json(*answer));
  });
}

void shell_plugin(App& app, const Call& call, const std::string& command) {
  if (command != "open") return call.err(not_available("shell", command));
  // Checks run in order: a text path is present, it passes shell_open_allowed, then an opener
  // program is found. The first failure becomes the answer.
  auto target = text_field(options_of(call), "path");
  if (!target) return call.err("invalid args `path` for command `open`: a text is required");
  if (!shell_open_allowed(*target))
    return call.err("Not allowed to open " + *target + ": only mail, telephone and web addresses can be opened");
  auto opener = platform::find_program("xdg-open");
  if (!opener) return call.err("No program to open " + *target + " was found (xdg-open)");
  // The opener is started detached and is not waited on, so success only means it was started.
  auto started = platform::spawn_detached({*opener, *target});
  if (!started) return call.err(started.error());
  call.ok(nullptr);
}

void window_plugin(App& app, const Call& call, const std::string& command) {
  if (command == "destroy") {
    // The page's call is answered before exit is requested. Without an exit hook, destroy does
    // nothing more.
    call.ok(nullptr);
    if (app.exit) app.exit(0);
    return;
  }
  if (command == "close") {
    // Like the window's close button: the page decides when it listens for the request.
    call.ok(nullptr);
    if (app.page_listens(kCloseRequestedEvent)) {
      (void)app.emit(kCloseRequestedEvent, nullptr);
    } else if (app.exit) {
      app.exit(0);
    }
    return;
  }
  call.err(not_available("window", command));
}

void event_plugin(App& app, const Call& call, const std::string& command) {
  json args = options_of(call);
  auto event = text_field(args, "event");
  // The command is checked before the event name, so an unknown command is refused as unavailable
  // even when the name is also bad.
  if (command != "listen" && command != "unlisten" && command != "emit") return call.err(not_available("event", command));
  if (!event || !App::is_valid_event_name(*event))
    return call.err("invalid args `event` for command `" + command +
                    "`: only alphanumeric, '-', '/', ':', '_' permitted for event names");
  if (command == "listen") {
    app.set_page_listening(*event, true);
    return call.ok(nullptr);
  }
  if (command == "unlisten") {
    app.set_page_listening(*event, false);
    return call.ok(nullptr);
  }
  // The payload is optional and defaults to null. A refused emit passes its error text back to the
  // page.
  auto sent = app.emit(*event, args.contains("payload") ? args["payload"] : json(nullptr));
  if (!sent) return call.err(sent.error());
  call.ok(nullptr);
}

}  // namespace

std::string not_available(const std::string& plugin, const std::string& command) {
  return "plugin:" + plugin + "|" + command + " is not available in this application";
}

// The check "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+" written out: a scheme prefix, a word
// character, and one more character that is not a line break. A backtracking regex recursed
// once per character of the address and could overflow the stack on a long one.
bool shell_open_allowed(std::string_view target) {
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!target.starts_with(prefix)) continue;
    size_t i = prefix.size();
    return i + 1 < target.size() && word(target[i]) && target[i + 1] != '\n' && target[i + 1] != '\r';
  }
  return false;
}

void register_plugins(App& app, const json& plugin_settings) {
  auto links = std::make_shared<DeepLinks>();
  if (plugin_settings.contains("deep-link")) {
    const json& dl = plugin_settings["deep-link"];
    // Schemes are taken only from deep-link.desktop.schemes when that is an array, and entries
    // that are not strings are skipped.
    if (dl.contains("desktop") && dl["desktop"].contains("schemes") && dl["desktop"]["schemes"].is_array())
      for (const auto& s : dl["desktop"]["schemes"])
        if (s.is_string()) links->schemes.push_back(s.get<std::string>());
  }
  // manage runs before the handlers that read this state. Calling register_plugins twice would
  // manage DeepLinks twice, which aborts.
  app.manage(links);
  app.register_plugin("deep-link", deep_link_plugin);
  app.register_plugin("dialog", dialog_plugin);
  app.register_plugin("shell", shell_plugin);
  app.register_plugin("window", window_plugin);
  app.register_plugin("event", event_plugin);
  // The fallback is added only for plugins not yet registered, so a handler registered earlier,
  // such as the updater, is kept.
  for (const auto& plugin : permission_plugins()) {
    if (app.has_plugin(plugin)) continue;
    app.register_plugin(plugin, [plugin](App&, const Call& call, const std::string& command) {
      call.err(not_available(plugin, command));
    });
  }
}

void deliver_deep_links(App& app, const std::vector<std::string>& urls, bool at_start) {
  auto& links = app.state<DeepLinks>();
  std::vector<std::string> ours;
  {
    std::lock_guard lock(links.mutex);
    for (const auto& url : urls)
      for (const auto& scheme : links.schemes)
        if (scheme_of(url) == scheme) ours.push_back(url);
    // URLs with no configured scheme are dropped. When none remain, nothing is stored or emitted.
    if (ours.empty()) return;
    // Only URLs from startup set `current`. Later deliveries are emitted but leave it unchanged.
    // The lock is released before emit, so sinks run without holding it.
    if (at_start) links.current = ours;
  }
  (void)app.emit(kDeepLinkEvent, ours);
}

}  // namespace quillery::host::plugins
