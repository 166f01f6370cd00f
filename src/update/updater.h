#pragma once
// Self-update of the application. The update manifest (ours) at the configured endpoint:
//   {"version": "2.5.0", "notes": "...", "date": "2026-12-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../quillery.tar.gz", "signature": "..."}}}
// `signature` is the base64 text of a minisign signature file made with the maker's key; the
// archive is a gzip-compressed tar holding the executable `quillery`. The archive's signature is
// checked against the configured public key before anything is written, and only then is the
// running executable replaced, in one rename, to take effect at the next start. Any failure
// leaves the installed executable as it was.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace quillery::update {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  // Base64 text of a minisign public key file (152 characters).
  std::string pubkey;
};

// What the update manifest says, for this machine's platform.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::optional<std::string> url;        // of this machine's platform
  std::optional<std::string> signature;  // of this machine's platform
};
// The manifest's text; texts in the style "missing field `platforms`".
Result<Release> parse_update_manifest(std::string_view body);

// One endpoint on `maker_download_host` ("/downloads/quillery/latest.json") and the built-in key.
UpdaterConfig default_updater_config();
// The plugin settings entry `updater`: {"endpoints": [...], "pubkey": "..."}.
nlohmann::ordered_json updater_plugin_settings(const UpdaterConfig& config = default_updater_config());
// Reads that entry back; missing parts take the built-in values.
UpdaterConfig updater_config_from_json(const nlohmann::ordered_json& settings);

// The manifest's key for this machine, e.g. "linux-x86_64".
std::string updater_platform_key();

// `plugin:updater|check`: null when the manifest names no newer version than `current_version`,
// otherwise {"available": true, "currentVersion", "version", "date", "body"}.
Result<nlohmann::ordered_json> updater_check(const UpdaterConfig& config, std::string_view current_version);

// `plugin:updater|download_and_install`: fetches, verifies and installs the newer version over
// `executable` (empty: the running executable, /proc/self/exe). Answers null.
Result<nlohmann::ordered_json> updater_download_and_install(const UpdaterConfig& config,
                                                            std::string_view current_version,
                                                            const std::string& executable = {});

// Checks a minisign signature (both its Ed25519 signature of the data, plain or BLAKE2b-512
// prehashed, and its global signature of the trusted comment). Both texts are base64 of the files.
Result<void> verify_minisign(std::string_view data, std::string_view signature_b64, std::string_view pubkey_b64);

// Semantic versions ("2.4.0", "v2.5.0-beta.1"): negative, zero or positive; an error for a text
// that is not one.
Result<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace quillery::update
