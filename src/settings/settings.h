#pragma once
// The application's settings record and its file, settings.json in the data folder. Nothing
// is cached: every operation loads the whole file and every change writes it whole again.
// When the companion configuration exists, the brains live there instead (see load.h).
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quillery::settings {

using Json = nlohmann::ordered_json;

struct Vault {
  std::string id;
  std::string name;
  std::string path;
  bool operator==(const Vault&) const = default;
};

struct AppearanceSettings {
  std::string theme = "original";
  bool operator==(const AppearanceSettings&) const = default;
};

struct EditorSettings {
  std::uint8_t font_size = 16;
  std::string font_family = "system";
  bool line_wrapping = true;
  std::uint8_t tab_size = 2;
  bool use_tabs = false;
  std::string cursor_style = "native";
  bool cursor_blink = true;
  bool operator==(const EditorSettings&) const = default;
};

struct LastSession {
  std::string section;
  std::string note;
  std::uint64_t cursor_pos = 0;
  double scroll_top = 0;
  bool operator==(const LastSession&) const = default;
};

struct Settings {
  std::vector<Vault> vaults;
  std::optional<std::string> active_vault;
  AppearanceSettings appearance;
  EditorSettings editor;
  std::optional<LastSession> last_session;
  bool onboarding_completed = false;
  bool engine_install_pending = false;
  bool operator==(const Settings&) const = default;
};

Settings make_default_settings();

// data_dir()/quillery/settings.json ("./quillery/settings.json" without a home folder).
std::string get_settings_path();

// `settings_lock`: serialises every access of this process to settings.json. Re-entrant, so
// that a read-modify-write holds it across load_settings and save_settings, which take it
// too. Lock order: this one first, the companion-configuration lock second.
std::unique_lock<std::recursive_mutex> lock_settings();

// The file alone: the defaults when it is missing or cannot be read exactly as a Settings.
// load_settings (load.h) adds the brains of the companion configuration.
Settings read_settings_file();

// Writes the record (without brains when config.yml is in use), replacing the file
// atomically. The error is the system error text.
Result<void> save_settings(const Settings& settings);

// The file's text: pretty-printed, two-space indent, no line feed at the end; `vaults` and
// `active_vault` left out when empty or absent, as `last_session`.
std::string render_settings_file(const Settings& settings);

// Strict readers shared by the file and the command arguments: a missing key takes its
// default, unknown keys are skipped, `active_vault` and `last_session` may be null; a wrong
// type, an integer out of range or a missing required key fails with the reader's text.
Result<Settings> settings_from_json(const Json& value);
Result<EditorSettings> editor_settings_from_json(const Json& value);

// Reply forms (compact when dumped). The Settings reply always has `vaults` (an array) and
// `active_vault` (text or null).
void to_json(Json& j, const Vault& v);
void to_json(Json& j, const AppearanceSettings& a);
void to_json(Json& j, const EditorSettings& e);
void to_json(Json& j, const LastSession& s);
void to_json(Json& j, const Settings& s);

}  // namespace quillery::settings
