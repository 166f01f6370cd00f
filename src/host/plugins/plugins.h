#pragma once
// The host side of the plugin commands the page may call: deep links, dialogs, shell
// open, window close/destroy and event listening.
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"

namespace quillery::host::plugins {

// Registers deep-link, dialog, shell, window and event, and for every other plugin of the
// permission list a handler that answers that its commands are not available here.
// `plugin_settings` is the configuration's map of plugin settings (the deep-link entry
// names the URL schemes). The updater plugin is its owner's: register it before or after
// this; it is left alone when already registered.
void register_plugins(App& app, const json& plugin_settings);

// URLs the desktop handed over: those of our deep-link schemes are sent to the page as
// "deep-link://new-url"; those the process was started with are also the current ones
// (`get_current`), which later links never replace: every page load asks for them again.
void deliver_deep_links(App& app, const std::vector<std::string>& urls, bool at_start);

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// The shell's `open` accepts mail, telephone and web addresses only.
bool shell_open_allowed(std::string_view target);

// The error of a granted command that this application does not provide.
std::string not_available(const std::string& plugin, const std::string& command);

}  // namespace quillery::host::plugins
