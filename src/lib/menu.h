#pragma once
// The application menu: its items as data (the same for every host), the handler of its
// events and the global event it sends.
#include <string>
#include <vector>

#include "host/app.h"

namespace quillery::lib {

// "Quillery" (Settings..., separator, Quit Quillery) and "Edit" (the standard items).
std::vector<host::Submenu> app_menu();

// The setup hook: installs the menu where the host has one and handles its events.
Result<void> setup_app_menu(host::App& app);

// `settings` sends "open-settings", `quit` sends "quit-requested"; other ids nothing.
void handle_menu_event(host::App& app, const std::string& id);

// A global event with a null payload; fails on an invalid event name.
Result<void> emit_app_event(host::App& app, const std::string& event);

}  // namespace quillery::lib
