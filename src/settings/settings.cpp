/*
 * Reads, writes and converts the settings record kept in settings.json. Reading runs file text,
 * strict parse and settings_from_json, and any failure on the way gives the defaults. Writing runs
 * render_settings_file and an atomic replacement inside save_settings. Both sides hold the
 * process-wide recursive lock from lock_settings. Before writing, save_settings uses the companion
 * configuration to decide whether the brains go in, and moves an unreadable old file aside.
 */
#include "settings/settings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "companion/config.h"
#include "platform/dirs.h"
#include "platform/fs.h"
#include "platform/json_strict.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quillery::settings {

namespace pj = platform::json;

// Every field takes its in-class default, for example theme `original`, font size 16 and tab size
// 2.
Settings make_default_settings() { return Settings{}; }

std::string get_settings_path() { return platform::path::join(platform::data_dir(), "quillery/settings.json"); }

// A function-local static, so one mutex serves the whole process and is built on the first call;
// the returned lock releases it when destroyed.
std::unique_lock<std::recursive_mutex> lock_settings() {
  static std::recursive_mutex settings_lock;
  return std::unique_lock<std::recursive_mutex>(settings_lock);
}

// ---------------------------------------------------------------- reading

namespace {

// All three keys are required strings; extra keys are ignored, and the first key that is missing
// or not a string decides the error, for example `missing field path`.
Result<Vault> vault_from_json(const Json& v) {
  if (auto ok = pj::require_object(v, "struct Vault"); !ok) return fail(ok.error());
  Vault out;
  // Each key is paired with a pointer to its member, so one loop fills id, name and path in that
  // order.
  for (auto [key, field] : {std::pair{"id", &out.id}, std::pair{"name", &out.name}, std::pair{"path", &out.path}}) {
    auto s = pj::required_string(v, key);
    if (!s) return fail(s.error());
    *field = std::move(*s);
  }
  return out;
}

// cursor_pos goes through get_u64, so the tests' -1 and 1.5 fail, while scroll_top takes any
// number, so an integer 7 reads as 7.0.
Result<LastSession> last_session_from_json(const Json& v) {
  if (auto ok = pj::require_object(v, "struct LastSession"); !ok) return fail(ok.error());
  LastSession out;
  for (auto [key, field] : {std::pair{"section", &out.section}, std::pair{"note", &out.note}}) {
    auto s = pj::required_string(v, key);
    if (!s) return fail(s.error());
    *field = std::move(*s);
  }
  auto c = pj::required_field(v, "cursor_pos", pj::get_u64);
  if (!c) return fail(c.error());
  out.cursor_pos = *c;
  auto s = pj::required_field(v, "scroll_top", pj::get_number);
  if (!s) return fail(s.error());
  out.scroll_top = *s;
  return out;
}

}  // namespace

// A missing key keeps the member default. The u8 reader rejects values outside 0 to 255, for
// example 300 gives `expected u8`. Keys are checked in the listed order, so with two bad keys
// font_size reports first.
Result<EditorSettings> editor_settings_from_json(const Json& v) {
  if (auto ok = pj::require_object(v, "struct EditorSettings"); !ok) return fail(ok.error());
  EditorSettings e;
  auto u8 = [](const Json& j) { return pj::get_uint<std::uint8_t>(j, "u8"); };
  Result<void> r;
  if (!(r = pj::optional_field(v, "font_size", e.font_size, u8))) return fail(r.error());
  if (!(r = pj::optional_field(v, "font_family", e.font_family, pj::get_string))) return fail(r.error());
  if (!(r = pj::optional_field(v, "line_wrapping", e.line_wrapping, pj::get_bool))) return fail(r.error());
  if (!(r = pj::optional_field(v, "tab_size", e.tab_size, u8))) return fail(r.error());
  if (!(r = pj::optional_field(v, "use_tabs", e.use_tabs, pj::get_bool))) return fail(r.error());
  if (!(r = pj::optional_field(v, "cursor_style", e.cursor_style, pj::get_string))) return fail(r.error());
  if (!(r = pj::optional_field(v, "cursor_blink", e.cursor_blink, pj::get_bool))) return fail(r.error());
  return e;
}

// `vaults` must be an array when present, so a null fails. `active_vault` and `last_session`
// accept null as absent. A present `appearance` must be an object, and its missing theme keeps
// `original`.
Result<Settings> settings_from_json(const Json& v) {
  if (auto ok = pj::require_object(v, "struct Settings"); !ok) return fail(ok.error());
  Settings s;
  if (const Json* vaults = pj::member(v, "vaults")) {
    if (!vaults->is_array()) return fail(pj::invalid_type(*vaults, "a sequence"));
    for (const Json& item : *vaults) {
      auto vault = vault_from_json(item);
      if (!vault) return fail(vault.error());
      s.vaults.push_back(std::move(*vault));
    }
  }
  if (const Json* active = pj::member(v, "active_vault"); active && !active->is_null()) {
    auto t = pj::get_string(*active);
    if (!t) return fail(t.error());
    s.active_vault = std::move(*t);
  }
  if (const Json* appearance = pj::member(v, "appearance")) {
    if (auto ok = pj::require_object(*appearance, "struct AppearanceSettings"); !ok) return fail(ok.error());
    if (auto r = pj::optional_field(*appearance, "theme", s.appearance.theme, pj::get_string); !r) return fail(r.error());
  }
  if (auto r = pj::optional_field(v, "editor", s.editor, editor_settings_from_json); !r) return fail(r.error());
  if (const Json* last = pj::member(v, "last_session"); last && !last->is_null()) {
    auto l = last_session_from_json(*last);
    if (!l) return fail(l.error());
    s.last_session = std::move(*l);
  }
  if (auto r = pj::optional_field(v, "onboarding_completed", s.onboarding_completed, pj::get_bool); !r)
    return fail(r.error());
  if (auto r = pj::optional_field(v, "engine_install_pending", s.engine_install_pending, pj::get_bool); !r)
    return fail(r.error());
  return s;
}

namespace {

// The record in the file at `path`; nothing when it cannot be read exactly as one.
std::optional<Settings> read_existing(const std::string& path) {
  // The read error, the parse error and the conversion error all become nothing; the tests'
  // duplicate keys, trailing text and invalid UTF-8 end up here as nothing.
  auto text = platform::read_text_file(path);
  if (!text) return std::nullopt;
  auto value = pj::parse_strict(*text);
  if (!value) return std::nullopt;
  auto s = settings_from_json(*value);
  if (!s) return std::nullopt;
  return std::move(*s);
}

}  // namespace

// The lock keeps this process's save from replacing the file mid-read. A missing file and an
// unreadable one both give the defaults; only save_settings tells them apart.
Settings read_settings_file() {
  auto lock = lock_settings();
  std::string path = get_settings_path();
  if (!platform::exists(path)) return make_default_settings();
  return read_existing(path).value_or(make_default_settings());
}

// ---------------------------------------------------------------- writing

void to_json(Json& j, const Vault& v) { j = Json{{"id", v.id}, {"name", v.name}, {"path", v.path}}; }

void to_json(Json& j, const AppearanceSettings& a) { j = Json{{"theme", a.theme}}; }

void to_json(Json& j, const EditorSettings& e) {
  j = Json{{"font_size", e.font_size},       {"font_family", e.font_family},   {"line_wrapping", e.line_wrapping},
           {"tab_size", e.tab_size},         {"use_tabs", e.use_tabs},         {"cursor_style", e.cursor_style},
           {"cursor_blink", e.cursor_blink}};
}

void to_json(Json& j, const LastSession& s) {
  // JSON has no infinity: such an offset would make the whole file unreadable next time.
  double scroll = std::isfinite(s.scroll_top) ? s.scroll_top : 0.0;
  j = Json{{"section", s.section}, {"note", s.note}, {"cursor_pos", s.cursor_pos}, {"scroll_top", scroll}};
}

void to_json(Json& j, const Settings& s) {
  j = Json::object();
  j["vaults"] = s.vaults;
  // An absent active vault becomes an explicit null, so the key is always in the reply.
  j["active_vault"] = s.active_vault ? Json(*s.active_vault) : Json(nullptr);
  j["appearance"] = s.appearance;
  j["editor"] = s.editor;
  if (s.last_session) j["last_session"] = *s.last_session;
  j["onboarding_completed"] = s.onboarding_completed;
  j["engine_install_pending"] = s.engine_install_pending;
}

// `vaults` and `active_vault` are skipped when empty, unlike the reply form.
std::string render_settings_file(const Settings& s) {
  Json j = Json::object();
  if (!s.vaults.empty()) j["vaults"] = s.vaults;
  if (s.active_vault) j["active_vault"] = *s.active_vault;
  j["appearance"] = s.appearance;
  j["editor"] = s.editor;
  if (s.last_session) j["last_session"] = *s.last_session;
  j["onboarding_completed"] = s.onboarding_completed;
  j["engine_install_pending"] = s.engine_install_pending;
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

// The order matters. Make the folder, drop the brains if the configuration reads, refuse a
// read-only file, then move an unreadable file aside. Only after all of that is the new text
// written, and a failure at any step returns before the file is touched.
Result<void> save_settings(const Settings& settings) {
  auto lock = lock_settings();
  std::string path = get_settings_path();
  if (auto dir = platform::path::parent(path); dir && !dir->empty()) {
    // The folder error is returned as is, for example a plain file where the quillery folder
    // should be.
    if (auto made = platform::create_dirs(*dir); !made) return made;
  }
  // The copy leaves the caller's record unchanged even when the brains are removed.
  Settings copy = settings;
  // Only a configuration that reads holds the brains; with one that exists but cannot be
  // read, the brains stay here rather than being lost from both files.
  if (companion::has_companion_config() && companion::read_companion_config()) {
    copy.vaults.clear();
    copy.active_vault.reset();
  }
  // A file the user made read-only is refused before anything, the keeping aside included.
  if (platform::exists(path) && ::access(path.c_str(), W_OK) != 0) return fail(platform::os_error_text(errno));
  // An unreadable file read as the defaults; it may still hold the only list of brains, so it
  // is kept beside (the latest one) rather than overwritten.
  if (platform::is_file(path) && !read_existing(path)) {
    // Reached only for an existing regular file that does not read. A directory at the path skips
    // this step and fails in the write with `Is a directory`.
    std::string kept = path + ".unreadable";
    // rename replaces any earlier `.unreadable` copy, so only the latest unreadable file is kept.
    // If it fails, the original stays in place and nothing is written.
    if (::rename(path.c_str(), kept.c_str()) != 0) return fail(platform::os_error_text(errno));
    std::string line = "[quillery] " + path + " could not be read; it was kept as " + kept + "\n";
    // Flushed at once so the notice naming the kept copy is out before the new file is written.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  // The replacement is atomic, so a write that fails leaves the old text whole. The tests find
  // only settings.json in the folder afterwards.
  return platform::write_file_atomic(path, render_settings_file(copy), {.sweep_folder = true});
}

}  // namespace quillery::settings
