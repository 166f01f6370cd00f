#pragma once
// The desktop host: one GTK window with a web view that shows the embedded page from our
// own URI scheme, the bridge between the page and App, the menu bar, the native dialogs,
// the clipboard, the close request and the files and links that the desktop opens.
// This header carries no GTK types, so the application shell can include it freely.
#include <functional>
#include <optional>
#include <string>

#include "host/app.h"

namespace quillery::host::gtk {

// The page's own origin: the only one that may call, and the only one navigation may reach.
inline constexpr const char* kScheme = "quillery";
inline constexpr const char* kOrigin = "quillery://app";

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool drag_drop_enabled = false;
};

// What the window and the web view show before the page paints, as CSS colours ("#1f1a14");
// `dark` is taken when the desktop prefers a dark appearance. Empty: the toolkit's own.
struct WindowBackground {
  std::string light;
  std::string dark;
};

struct DesktopConfig {
  std::string identifier;  // the application id on the session bus
  WindowConfig window;
  std::string storage_folder;  // the web view's local storage, caches and the rest
  WindowBackground background;
};

// Call before the start-up's heavy work: registers the application as the single
// instance. When another instance is running already, hands it this launch (a plain one
// raises its window; files and URLs are opened there) and answers the exit status;
// otherwise answers nullopt and this process goes on as the running instance. Without a
// session bus nothing can be handed over, and a second start meets the index's own lock.
std::optional<int> hand_over_to_running_instance(const DesktopConfig& config, int argc, char** argv);

// Runs the event loop until the window is gone; answers the exit status. The window is
// created when the loop starts, then `setup_hook` runs (its failure ends the process with
// "Failed to setup app: {}"), then the files and URLs of the command line are delivered.
int run_desktop(App& app, const DesktopConfig& config, std::function<Result<void>(App&)> setup_hook, int argc,
                char** argv);

// "CmdOrCtrl+Shift+Q" -> "<Control><Shift>q"; "" when the text is empty.
std::string gtk_accelerator(const std::string& accelerator);

}  // namespace quillery::host::gtk
