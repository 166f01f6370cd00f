#include "lib/menu.h"

namespace quillery::lib {

std::vector<host::Submenu> app_menu() {
  using Kind = host::MenuItem::Kind;
  return {
      {"Quillery",
       {{Kind::Item, "settings", "Settings...", "CmdOrCtrl+,"},
        {Kind::Separator, "", "", ""},
        {Kind::Item, "quit", "Quit Quillery", "CmdOrCtrl+Q"}}},
      {"Edit",
       {{Kind::Undo, "", "", ""},
        {Kind::Redo, "", "", ""},
        {Kind::Separator, "", "", ""},
        {Kind::Cut, "", "", ""},
        {Kind::Copy, "", "", ""},
        {Kind::Paste, "", "", ""},
        {Kind::SelectAll, "", "", ""}}},
  };
}

Result<void> setup_app_menu(host::App& app) {
  if (app.set_app_menu) {
    auto installed = app.set_app_menu(app_menu());
    if (!installed) return installed;
  }
  app.menu_event = [&app](const std::string& id) { handle_menu_event(app, id); };
  return {};
}

void handle_menu_event(host::App& app, const std::string& id) {
  // The back end never quits on its own: the page saves its session and closes the window.
  if (id == "settings") {
    (void)emit_app_event(app, "open-settings");
  } else if (id == "quit") {
    // A Quit chosen while the page is still starting waits for the page's listener.
    (void)app.emit_when_listened("quit-requested", nullptr);
  }
}

Result<void> emit_app_event(host::App& app, const std::string& event) { return app.emit(event, nullptr); }

}  // namespace quillery::lib
