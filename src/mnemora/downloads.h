#pragma once
// Download checking and installation of the companion engine: the address gate every download
// passes, the digest rule for executable code, and the engine's manifest and install commands.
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

// The gate: a leading "/" is completed with "https://" and `maker_download_host`; the result
// must be an https URL on one of the trusted hosts (whole host, byte for byte). Answers the
// completed address.
Result<std::string> check_download_url(std::string_view address);

// The gate's answer together with the parsed form that is to be fetched, so that the address
// checked is exactly the address requested.
struct CheckedUrl {
  std::string address;
  platform::http::Url url;
};
Result<CheckedUrl> check_download_url_parsed(std::string_view address);

// GET of a checked address with the download texts ("Download failed: {}",
// "Download failed: HTTP {}", "Failed to read response: {}").
Result<std::string> download(const CheckedUrl& url);

// Gate, download, then the digest rule: "SHA256 mismatch: expected {}, got {}".
Result<std::string> download_verified(std::string_view address, std::string_view sha256);

// The error when no digest comes with a download of executable code.
inline constexpr std::string_view kMissingDigest =
    "Refusing to install: no SHA256 checksum was given for this download";

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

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

// Strict reading of the small JSON documents the download service serves: a key given twice
// in an object is an error; texts in the style "missing field `url`".
namespace json_read {
Result<nlohmann::ordered_json> parse(std::string_view text);
Result<void> expect_object(const nlohmann::ordered_json& v);  // "invalid type: ..., expected a map"
Result<std::string> required_text(const nlohmann::ordered_json& obj, const char* key);
// Absent or null: none.
Result<std::optional<std::string>> optional_text(const nlohmann::ordered_json& obj, const char* key);
}  // namespace json_read

}  // namespace quillery::mnemora
