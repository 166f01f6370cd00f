#pragma once
// The settings commands of the page: the whole record, the theme, the editor settings and
// the last session. Each loads the file afresh; the setters save at once.
#include <cstdint>
#include <string>

#include "platform/result.h"
#include "settings/settings.h"

namespace quillery::settings {

Result<Settings> get_settings();
// Replaces the stored record whole (no load first).
Result<void> update_settings(const Settings& settings);
Result<void> save_session_state(const std::string& section, const std::string& note, std::uint64_t cursor_pos,
                                double scroll_top);
Result<std::string> get_theme();
Result<void> set_theme(const std::string& theme);
Result<EditorSettings> get_editor_settings();
// Replaces all seven editor fields.
Result<void> set_editor_settings(const EditorSettings& editor);

}  // namespace quillery::settings
