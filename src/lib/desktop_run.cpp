// The desktop app's start: the same preparation as the test host, then the window.
#include <cstdio>
#include <cstdlib>

#include "host/gtk/desktop_host.h"
#include "lib/config.h"
#include "lib/desktop.h"
#include "lib/menu.h"
#include "lib/startup.h"

namespace quillery::lib {

void run(int argc, char** argv) {
  // A running instance gets this launch (raising its window, or the files and links)
  // before this process touches the index it holds.
  if (auto handed = host::gtk::hand_over_to_running_instance(desktop_config(build_context()), argc, argv))
    std::_Exit(*handed);
  host::App app;
  AppConfig config = prepare_application(app);
  host::gtk::DesktopConfig desktop = desktop_config(config);
  desktop.background = window_background(app.page_info.value("theme", "system"));
  int status = host::gtk::run_desktop(app, desktop, setup_app_menu, argc, argv);
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace quillery::lib
