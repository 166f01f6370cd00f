#pragma once
// Loading the settings: settings.json, with the brains of the companion configuration in
// place of its own whenever config.yml can be read. A load also moves, once, the brains that
// settings.json still lists into config.yml (the vault migration).
#include <functional>
#include <string>

#include "settings/settings.h"

namespace quillery::settings {

// Never fails. Takes `settings_lock` itself (callers doing a read-modify-write hold it
// already; the lock is re-entrant).
Settings load_settings();

// Load, change, save under one hold of settings_lock (for example the engine download's
// clearing of `engine_install_pending`). Answers the save's error text.
Result<void> modify_settings(const std::function<void(Settings&)>& change);

// The notes folder of the active brain: the vault whose id is `active_vault`, else the first
// vault, else the home folder joined with "Documents/Notes" ("Documents/Notes" without one).
std::string active_vault_path();

}  // namespace quillery::settings
