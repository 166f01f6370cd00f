#pragma once
// The application's built-in configuration: identity, the one window, the settings the
// plugins receive and the permissions of the page. Nothing of it is read at run time.
#include <optional>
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
  // Build settings: where the page is built, and the development server of a debug build.
  std::string frontend_dist;
  std::string dev_url;
  // Bundle settings.
  std::vector<std::string> icons;
  std::string minimum_system_version;
  // Plugin name -> its settings ("updater", "deep-link").
  host::json plugins;
  // Security: no content-security policy; the framework's page interface is injected.
  std::optional<std::string> csp;
  bool with_global_api = true;
  const host::PermissionList* permissions = nullptr;
};

AppConfig build_context();

// What the desktop host needs of it: the application id, the window and the folder where
// the web view keeps its storage (<data>/quillery/webview).
host::gtk::DesktopConfig desktop_config(const AppConfig& config);

}  // namespace quillery::lib
