#pragma once
// Installation of the companion engine: its manifest and its install commands.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "platform/result.h"

namespace quillery::mnemora {

struct EngineManifest {
  std::string version;
  std::string url;
  std::optional<std::string> sha256;
};
void to_json(nlohmann::ordered_json& j, const EngineManifest& m);

// The error when no digest comes with a download of executable code.
inline constexpr std::string_view kMissingDigest =
    "Refusing to install: no SHA256 checksum was given for this download";

// Installs the engine executable at ~/.local/bin/mnemora, then runs "doctor --fix" on it.
Result<std::string> install_binary_from_url(std::string_view address, const std::optional<std::string>& sha256);

// "https://" + companion_host + "/downloads/mnemora/latest.json".
std::string engine_manifest_url();
Result<EngineManifest> parse_engine_manifest_response(
    const std::expected<platform::http::Response, platform::http::Error>& response);

// Commands.
Result<EngineManifest> get_engine_manifest();
// After a successful install, clears `engine_install_pending` in the settings (under
// `settings_lock` from load to save); a failed save is the answer, the new engine stays.
Result<std::string> download_engine();
Result<std::string> update_cli_binary(const std::string& url, const std::optional<std::string>& sha256);

}  // namespace quillery::mnemora
