// Development entry: the application's start-up with the desktop host, for trying the
// window before the real executable is wired. Not installed.
#include "host/gtk/desktop_host.h"
#include "lib/config.h"
#include "lib/menu.h"
#include "lib/startup.h"

int main(int argc, char** argv) {
  using namespace quillery;
  // Files for a running instance go to it before this process touches the index.
  auto desktop = lib::desktop_config(lib::build_context());
  if (auto handed = host::gtk::hand_over_to_running_instance(desktop, argc, argv)) return *handed;
  host::App app;
  lib::AppConfig config = lib::prepare_application(app);
  return host::gtk::run_desktop(app, lib::desktop_config(config), lib::setup_app_menu, argc, argv);
}
