#pragma once
// The companion's tray application: the bundle MnemoraTray.app (Contents/Info.plist,
// Contents/MacOS/MnemoraTray), its status, its installation from a downloaded archive, and the
// signal file that asks it to update itself.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace quillery::mnemora {

struct TrayStatus {
  bool installed = false;
  bool running = false;
  std::optional<std::string> version;
};
void to_json(nlohmann::ordered_json& j, const TrayStatus& s);

// Where bundles are looked for (<home>/Applications first, then the system folder) and the
// tray's process name, which tests replace by one of their own: pgrep and pkill see every
// process of the machine.
struct TraySetup {
  std::optional<std::string> home;
  std::string system_applications = "/Applications";
  std::string process_name = "MnemoraTray";
};
TraySetup default_tray_setup();  // the user's home folder

// Commands.
TrayStatus get_tray_status(const TraySetup& where = default_tray_setup());
Result<std::string> install_tray_app(const std::string& url, const std::optional<std::string>& sha256,
                                     const TraySetup& where = default_tray_setup());
Result<void> signal_tray_update(const TraySetup& where = default_tray_setup());

// The first folder named "MnemoraTray.app" below `folder`, depth first in listing order.
// Symbolic links are not followed, so no link can lead the search out of the folder or round in a loop.
std::optional<std::string> find_tray_app_bundle(const std::string& folder);

// Unpacks a gzip-compressed tar archive into `folder`. Every entry must stay inside it; devices,
// FIFOs and sockets are skipped; modes are masked to 0755 (no set-id bits, no writes by others).
Result<void> extract_tray_archive(std::string_view archive, const std::string& folder);

// CFBundleShortVersionString of the bundle's Contents/Info.plist (an XML property list), trimmed.
std::optional<std::string> read_bundle_short_version(const std::string& bundle);

}  // namespace quillery::mnemora
