#pragma once
// The maker's ecosystem manifest, condensed into the one flat record the settings view needs.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace quillery::mnemora {

struct EcosystemUpdate {
  bool available = false;
  std::string current_version;
  std::string latest_version;
  std::optional<std::string> notes;
  bool has_cli_update = false;
  bool has_tray_update = false;
  bool has_quillery_update = false;
  std::optional<std::string> cli_url;
  std::optional<std::string> cli_sha256;
  std::optional<std::string> tray_url;
  std::optional<std::string> tray_sha256;
};
void to_json(nlohmann::ordered_json& j, const EcosystemUpdate& u);

// "https://" + maker_download_host + "/downloads/latest.json".
std::string ecosystem_manifest_url();

// Condenses a manifest body; the error is the JSON reader's text.
Result<EcosystemUpdate> parse_ecosystem_manifest(std::string_view body, std::string_view current_version);

// The command: `current_version` is the application's configured version (empty when none).
Result<EcosystemUpdate> check_ecosystem_update(std::string_view current_version);

}  // namespace quillery::mnemora
