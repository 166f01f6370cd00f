#pragma once
// Start-up shared by the desktop app and the test host: the notes folder, the search
// state, the watcher, the managed state and the command dispatcher.
#include <string>

#include "host/app.h"
#include "lib/config.h"

namespace quillery::lib {

// The notes folder of the active brain: the active vault, else the first one, else
// ~/Documents/Notes ("Documents/Notes" without a home folder).
std::string active_vault_path();

// <cache>/quillery/search-index: $XDG_CACHE_HOME, else ~/.cache ("./quillery/search-index"
// without a home folder). The index can be rebuilt, so backups leave it out.
std::string index_folder();

// Points search at the active brain's notes folder when that changed, and removes the
// index files of brains no longer listed. Called after every command that may change them.
void follow_active_brain(host::App& app);

// Steps before the window: fills `app` with its state, plugins and command handler.
// Fatal failures print their message and end the process.
// Answers the built-in configuration, which the host needs for its window.
AppConfig prepare_application(host::App& app);

// The desktop app's whole life; never returns.
[[noreturn]] void run(int argc, char** argv);
// The test host's whole life; never returns.
[[noreturn]] void run_test_host(int argc, char** argv);

}  // namespace quillery::lib
