/*
 * Fills in the application's fixed configuration: its identity, the version from build-time
 * macros, the single main window, the settings for the updater and deep-link plugins, and a
 * pointer to the resolved permission list. desktop_config then copies out only what the GTK
 * desktop host needs.
 */
#include "lib/config.h"

#include "update/updater.h"
#include "platform/dirs.h"
#include "platform/paths.h"

namespace quillery::lib {

AppConfig build_context() {
  AppConfig c;
  c.product_name = "Quillery";
  // The project's version, set once in the top CMakeLists.txt.
  c.version = QUILLERY_VERSION;
  c.parsed_version = {QUILLERY_VERSION_MAJOR, QUILLERY_VERSION_MINOR, QUILLERY_VERSION_PATCH};
  c.identifier = "app.quillery.notes";
  c.description = "Lightweight markdown notes app";

  host::gtk::WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = c.product_name;
  main.width = 1200;
  main.height = 800;
  main.min_width = 800;
  main.min_height = 600;
  main.drag_drop_enabled = false;
  c.windows.push_back(main);

  c.plugins = host::json::object();
  c.plugins["updater"] = update::updater_plugin_settings();
  c.plugins["deep-link"] = {{"desktop", {{"schemes", {"quillery"}}}}};

  c.permissions = &host::resolved_permissions();
  return c;
}

host::gtk::DesktopConfig desktop_config(const AppConfig& config) {
  host::gtk::DesktopConfig d;
  d.identifier = config.identifier;
  // front() needs at least one window, and build_context always pushes exactly one.
  d.window = config.windows.front();
  d.storage_folder = platform::path::join(platform::path::join(platform::data_dir(), "quillery"), "webview");
  return d;
}

}  // namespace quillery::lib
