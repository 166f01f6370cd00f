#pragma once
// The application's built-in configuration: identity, the one window, the settings the
// plugins receive and the permissions of the page. Nothing of it is read at run time.
//
// Settings that only the build uses live with the build: the page folder "../dist" in
// ui/vite.config.js and src/host/CMakeLists.txt, the development server in ui/vite.config.js,
// the icons in the install rules of src/host/gtk/CMakeLists.txt. No content-security policy is
// set, and both hosts always inject the page's bridge.
#include <string>
#include <vector>

#include "host/app.h"
#include "host/gtk/desktop_host.h"
#include "host/permissions.h"

namespace quillery::lib {

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
};

struct AppConfig {
  // Identity and package information.
  std::string product_name;
  std::string version;
  SemanticVersion parsed_version;
  std::string identifier;
  std::string description;
  // Exactly one window, created at start.
  std::vector<host::gtk::WindowConfig> windows;
  // Plugin name -> its settings ("updater", "deep-link").
  host::json plugins;
  const host::PermissionList* permissions = nullptr;
};

AppConfig build_context();

// What the desktop host needs of it: the application id, the window and the folder where
// the web view keeps its storage (<data>/quillery/webview).
host::gtk::DesktopConfig desktop_config(const AppConfig& config);

}  // namespace quillery::lib
