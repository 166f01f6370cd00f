/*
 * Builds the fixed table of plugin commands that the page may call, and checks each plugin call
 * against it. Each table entry becomes a key "plugin:<plugin>|<command>" with one grant: window
 * pattern "main", local origin only. check_permission looks the key up, glob-matches the window
 * label, then checks the origin. install_permission_check wraps this as the App's plugin call
 * check.
 */
#include "host/permissions.h"

#include <algorithm>
#include <set>

namespace quillery::host {
namespace {

// What the grant of the window `main` comes to: the default sets of the core plugins
// plus window close/destroy, and the default sets of deep-link, dialog, shell and updater.
using Grant = std::pair<const char*, std::vector<const char*>>;

// A function-local static, so the table is built once, on first use, and the init is thread-safe.
const std::vector<Grant>& granted() {
  static const std::vector<Grant> list = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
             "framework_version"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"available_monitors", "close", "current_monitor", "cursor_position", "destroy", "get_all_windows",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title"}},
  };
  return list;
}

// push_back adds one grant per table entry, so a command listed twice would get two grants under
// one key.
PermissionList build_list() {
  PermissionList list;
  for (const auto& [plugin, commands] : granted())
    for (const char* command : commands)
      list[std::string("plugin:") + plugin + "|" + command].push_back({"main", true});
  return list;
}

}  // namespace

const PermissionList& resolved_permissions() {
  static const PermissionList list = build_list();
  return list;
}

// Lists the plugins in table order. Each appears once because the table has one entry per plugin.
std::vector<std::string> permission_plugins() {
  std::vector<std::string> out;
  for (const auto& entry : granted()) out.emplace_back(entry.first);
  return out;
}

// Example "m*n" against "main": 'm' matches. '*' records star=1, mark=1. 'n' fails against 'a' and
// then against 'i', and each failure retries with the star taking one more character. 'n' then
// matches the final 'n', and the pattern is used up, so the result is true.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point for the last '*'.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Backtrack: the last star absorbs one more character of text, and matching resumes just
      // after the star.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<void> check_permission(const PermissionList& list, std::string_view key, std::string_view window_label,
                              bool is_local_origin) {
  // The comparator std::less<> lets find() take the string_view directly. Keys must match byte for
  // byte, including case and spaces.
  auto it = list.find(key);
  if (it == list.end()) return fail(std::string(key) + " not allowed: no permission grants it to the page");
  bool label_matched = false;
  for (const auto& grant : it->second) {
    if (!glob_match(grant.window_pattern, window_label)) continue;
    label_matched = true;
    // The first grant whose pattern matches the window and whose origin rule holds allows the
    // call.
    if (!grant.local_origin_only || is_local_origin) return {};
  }
  // Refusals differ by cause: the key is missing; no pattern matches the window; or a window
  // matched but the origin was not local.
  if (!label_matched) return fail(std::string(key) + " not allowed on window `" + std::string(window_label) + "`");
  return fail(std::string(key) + " not allowed: only the application's own page may call it");
}

void install_permission_check(App& app, std::vector<std::string> local_origins) {
  app.set_plugin_call_check([origins = std::move(local_origins)](const Call& call, const std::string& plugin,
                                                                 const std::string& command) -> Result<void> {
    // An origin is local only on an exact string match with one of the given origins.
    bool local = std::find(origins.begin(), origins.end(), call.origin) != origins.end();
    return check_permission(resolved_permissions(), "plugin:" + plugin + "|" + command, call.window_label, local);
  });
}

}  // namespace quillery::host
