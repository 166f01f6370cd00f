/*
 * Turns file URLs that the desktop hands over into local paths, stores the latest one in the
 * pending-open slot and emits each one to the page as "open-file". It also maps themes to window
 * colours, builds the page's start-up info and serves the small desktop commands. reveal_in_finder
 * builds URIs with GIO. When a session bus is reachable it asks the file manager through a gdbus
 * child on a detached thread. Otherwise, or if that request fails, it opens the folder with
 * xdg-open.
 */
#include "lib/desktop.h"

#include <gio/gio.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/plugins/plugins.h"
#include "update/hosts.h"
#include "platform/dirs.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/settings_commands.h"

namespace quillery::lib {
namespace {

// Gives a hex digit's value from 0 to 15 in either case, and -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only "%" followed by two hex digits becomes one byte, so "a%20b" gives "a b", while "100%" and
// "%zz" stay as they are. Decoded bytes are not checked as UTF-8 here.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Lowers ASCII letters. The unsigned char cast keeps bytes above 0x7F from reaching tolower as
// negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "." and ".." in any of their percent-encoded spellings, as URL parsing treats them.
bool is_single_dot(std::string_view seg) { return seg == "." || lower(seg) == "%2e"; }
// Because the comparison is on the lowered text, mixed spellings such as "%2E%2e" and ".%2E" also
// count.
bool is_double_dot(std::string_view seg) {
  std::string l = lower(seg);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Counts the bus as reachable when the address variable is non-empty or the runtime folder holds a
// "bus" entry. Only existence is checked, not whether anything answers.
bool session_bus_reachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && platform::exists(std::string(runtime) + "/bus");
}

// A missing xdg-open gives ENOENT's text. The opener is spawned detached, so nothing waits for it.
Result<void> open_folder(const std::string& folder_uri) {
  auto opener = platform::find_program("xdg-open");
  if (!opener) return fail(platform::os_error_text(ENOENT));
  return platform::spawn_detached({*opener, folder_uri});
}

// Asks the file manager to show the file; false when no file manager answers. Runs on a
// worker thread, so it talks to the bus through a child process and keeps GLib on the
// main thread alone.
bool show_items(const std::string& file_uri) {
  // Returning false lets the caller fall back to opening the folder.
  auto gdbus = platform::find_program("gdbus");
  if (!gdbus) return false;
  // A GVariant string literal; a file URI holds neither quote nor backslash, but be sure.
  std::string literal = "[\"";
  for (char c : file_uri) {
    if (c == '"' || c == '\\') literal += '\\';
    literal += c;
  }
  literal += "\"]";
  platform::ProcessOptions options;
  // The child's limit is two seconds above gdbus's own 10-second call timeout, so gdbus normally
  // ends the call itself.
  options.timeout = std::chrono::seconds(12);
  auto run = platform::run_process({*gdbus, "call", "--session", "--timeout", "10", "--dest",
                                    "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
                                    "--method", "org.freedesktop.FileManager1.ShowItems", literal, "''"},
                                   options);
  // False on a failed start, a timeout or a non-zero exit from gdbus.
  return run && run->success();
}

}  // namespace

std::optional<std::string> file_url_to_path(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || lower(url.substr(0, colon)) != "file") return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  // Cuts at the first "?" or "#". If neither is present, both finds give npos and the whole rest
  // is kept.
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (!authority.empty() && lower(authority) != "localhost") return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(slash);
  }
  // A path must be absolute: "file:rel" is refused, while "file:/tmp/x" is accepted.
  if (!rest.starts_with("/")) return std::nullopt;
  std::vector<std::string_view> segments;
  rest.remove_prefix(1);
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    // ".." never climbs above the root. A trailing dot segment leaves an empty last segment, so
    // "/a/b/.." gives "/a/".
    if (is_double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(seg);
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string path;
  for (auto seg : segments) path += "/" + percent_decode(seg);
  return path;
}

// URLs that are not local files are skipped. lossy_utf8 replaces invalid bytes with U+FFFD.
// Because the slot is overwritten for each URL, it holds the last file. The lock covers only the
// write, not the emit.
void handle_opened_files(host::App& app, PendingOpen& pending, const std::vector<std::string>& urls) {
  for (const auto& url : urls) {
    auto raw = file_url_to_path(url);
    if (!raw) continue;
    std::string path = platform::lossy_utf8(*raw);
    {
      std::lock_guard lock(pending.mutex);
      pending.path = path;
    }
    (void)app.emit("open-file", path);
  }
}

void handle_run_event(host::App& app, const std::vector<std::string>& urls) {
  // pending_open must already be set in AppState, because it is dereferenced here.
  handle_opened_files(app, *app.state<AppState>().pending_open, urls);
}

host::gtk::WindowBackground window_background(std::string_view theme) {
  // Each named theme uses one colour for both the light and the dark background.
  static const std::pair<std::string_view, std::string_view> kThemes[] = {
      {"original", "#1f1a14"},      {"yellow-pad", "#fff9c4"}, {"classic-light", "#ffffff"},
      {"classic-dark", "#1a1a1a"},  {"antropique", "#2b2520"}, {"true-dark", "#000000"},
  };
  // "system" is the only entry with separate light and dark colours.
  if (theme == "system") return {"#ffffff", "#1a1a1a"};
  for (const auto& [name, colour] : kThemes)
    if (name == theme) return {std::string(colour), std::string(colour)};
  // An unknown theme leaves the page on its light defaults.
  return {"#ffffff", "#ffffff"};
}

// homeDir is null when the home folder is unknown, and theme falls back to "system" when none is
// saved.
host::json page_info() {
  auto home = platform::home_dir();
  return host::json{{"homeDir", home ? host::json(platform::lossy_utf8(*home)) : host::json(nullptr)},
                    {"makerWebsite", "https://" + update::hosts().maker_download_host},
                    {"theme", settings::get_theme().value_or("system")}};
}

void install_desktop_handlers(host::App& app) {
  // page_info is computed once, so later theme changes do not alter it.
  app.page_info = page_info();
  // The handler keeps a reference to app, so app must outlive it. Deep links are delivered before
  // files, so their events come first.
  app.open_urls = [&app](const std::vector<std::string>& urls, bool at_start) {
    host::plugins::deliver_deep_links(app, urls, at_start);
    handle_run_event(app, urls);
  };
}

// exchange leaves nullopt behind, so a second call returns nullopt until another file arrives.
std::optional<std::string> get_pending_open(AppState& state) {
  std::lock_guard lock(state.pending_open->mutex);
  return std::exchange(state.pending_open->path, std::nullopt);
}

std::string get_app_version(host::App& app) { return app.version.empty() ? "unknown" : app.version; }

Result<std::string> read_clipboard_text(host::App& app) {
  if (!app.read_clipboard)
    return fail("Unknown error while interacting with the clipboard: the clipboard is not available");
  return app.read_clipboard();
}

Result<void> reveal_in_finder(const std::string& path) {
  // URIs, never bare arguments: a path that begins with "-" stays a file name.
  GFile* file = g_file_new_for_path(path.c_str());
  // The root has no parent; in that case the file's own URI is used as the folder.
  GFile* parent = g_file_get_parent(file);
  gchar* file_uri = g_file_get_uri(file);
  gchar* parent_uri = g_file_get_uri(parent ? parent : file);
  // The URIs are copied into std::string before the GLib buffers are freed.
  std::string item = file_uri, folder = parent_uri;
  g_free(file_uri);
  g_free(parent_uri);
  if (parent) g_object_unref(parent);
  g_object_unref(file);
  // With no bus, the opener's spawn result is the command's result.
  if (!session_bus_reachable()) return open_folder(folder);
  // The file manager may take its time to start; nobody waits for it.
  std::thread([item, folder] {
    if (!show_items(item)) (void)open_folder(folder);
  }).detach();
  return {};
}

}  // namespace quillery::lib
