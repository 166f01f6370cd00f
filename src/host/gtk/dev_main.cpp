// Development entry: the application's start-up with the desktop host, for trying the
// window before the real executable is wired. Not installed.
#include <cstdio>

#include "host/gtk/desktop_host.h"
#include "host/plugins/plugins.h"
#include "lib/config.h"
#include "lib/desktop.h"
#include "lib/menu.h"
#include "lib/startup.h"

int main(int argc, char** argv) {
  using namespace quillery;
  lib::AppConfig config = lib::build_context();
  auto desktop = lib::desktop_config(config);
  if (auto handed = host::gtk::hand_over_to_running_instance(desktop, argc, argv)) return *handed;
  host::App app;
  host::plugins::register_plugins(app, config.plugins);
  lib::prepare_application(app);
  app.version = config.version;
  lib::install_desktop_handlers(app);
  return host::gtk::run_desktop(app, desktop, lib::setup_app_menu, argc, argv);
}
