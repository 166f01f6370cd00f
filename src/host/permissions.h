#pragma once
// Which plugin commands the page may call: the resolved grant of the window `main`,
// fixed at build time, and the check every plugin call passes before it runs.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"

namespace quillery::host {

struct PermissionGrant {
  std::string window_pattern;  // a glob over window labels
  bool local_origin_only = true;  // only the page served by the application itself
};

// Command key "plugin:<plugin>|<command>" -> its grants; every key listed is allowed.
using PermissionList = std::map<std::string, std::vector<PermissionGrant>, std::less<>>;

const PermissionList& resolved_permissions();

// The plugins that appear in the list, each once ("app", "deep-link", ...).
std::vector<std::string> permission_plugins();

// Glob match with '*' (any run) and '?' (one byte).
bool glob_match(std::string_view pattern, std::string_view text);

// The check of one plugin call: allowed when a grant of `key` matches the window label
// and the origin; otherwise the refusal text.
Result<void> check_permission(const PermissionList& list, std::string_view key, std::string_view window_label,
                              bool is_local_origin);

// Installs the check on `app`; `local_origins` are the origins of the host's own pages
// ("quillery://app" for the window, "http://127.0.0.1:PORT" for the test host).
void install_permission_check(App& app, std::vector<std::string> local_origins);

}  // namespace quillery::host
