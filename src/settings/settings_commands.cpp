/*
 * A thin command layer: the getters wrap parts of load_settings in a Result, update_settings saves
 * the given record without loading, and the other setters change one part through modify_settings.
 */
#include "settings/settings_commands.h"

#include "settings/load.h"

namespace quillery::settings {

// load_settings gives the defaults rather than an error, so this always answers a success.
Result<Settings> get_settings() { return load_settings(); }

Result<void> update_settings(const Settings& settings) { return save_settings(settings); }

Result<void> save_session_state(const std::string& section, const std::string& note, std::uint64_t cursor_pos,
                                double scroll_top) {
  // Only last_session is replaced; the rest of the record comes from the fresh load inside
  // modify_settings.
  return modify_settings([&](Settings& s) { s.last_session = LastSession{section, note, cursor_pos, scroll_top}; });
}

Result<std::string> get_theme() { return load_settings().appearance.theme; }

Result<void> set_theme(const std::string& theme) {
  return modify_settings([&](Settings& s) { s.appearance.theme = theme; });
}

Result<EditorSettings> get_editor_settings() { return load_settings().editor; }

Result<void> set_editor_settings(const EditorSettings& editor) {
  return modify_settings([&](Settings& s) { s.editor = editor; });
}

}  // namespace quillery::settings
