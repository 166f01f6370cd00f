#pragma once
// Files and links the desktop opens with the application, and the small desktop
// commands: the pending file, the version, the clipboard and showing a file in the file
// manager.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"
#include "host/gtk/desktop_host.h"
#include "lib/app_state.h"

namespace quillery::lib {

// The file-URL rule: "file://" with an empty or "localhost" host; each path segment
// percent-decoded (dot segments resolved as URL parsing does) and preceded by "/".
// nullopt for other URLs (deep links have a host), or a URL without a path.
std::optional<std::string> file_url_to_path(std::string_view url);

// The run event carrying opened URLs: each local file goes into the pending-open slot and is
// sent as "open-file". Files outside every brain go too: the page tells the user that such a
// file is in no brain and how to add its folder as one, rather than nothing happening.
void handle_run_event(host::App& app, const std::vector<std::string>& urls);
// The same into a given slot.
void handle_opened_files(host::App& app, PendingOpen& pending, const std::vector<std::string>& urls);

// Sets app.open_urls (deep links to the deep-link plugin, files to handle_run_event) and
// app.page_info.
void install_desktop_handlers(host::App& app);

// The page background of a theme (its --bg-primary in the style sheet), for the window
// before the page has painted. Only "system" differs between light and dark.
host::gtk::WindowBackground window_background(std::string_view theme);

// What the page shows without asking: `homeDir` (shortened to "~" in paths; null when
// unknown), `makerWebsite` ("https://" and the maker's download host) and `theme` (the saved
// theme at start, for the page's first paint).
host::json page_info();

// Takes the slot's content out (the slot is empty afterwards).
std::optional<std::string> get_pending_open(AppState& state);
std::string get_app_version(host::App& app);
Result<std::string> read_clipboard_text(host::App& app);
// Shows the file selected in the file manager (FileManager1.ShowItems on the session
// bus), else opens its folder. Answers at once; only a failure to start the opener fails.
Result<void> reveal_in_finder(const std::string& path);

}  // namespace quillery::lib
