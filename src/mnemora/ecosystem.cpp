/*
 * Fetches the maker's ecosystem manifest and condenses it into one EcosystemUpdate. That record
 * holds the top-level version and notes, and for each known entry under apps a flag, plus the url
 * and digest for the engine and the tray. parse_ecosystem_manifest does the reading and
 * validation, and check_ecosystem_update adds the HTTP fetch and a prefix on each failure.
 */
#include "mnemora/ecosystem.h"

#include "update/download.h"
#include "update/hosts.h"
#include "platform/http_client.h"
#include "platform/text.h"

namespace quillery::mnemora {

using nlohmann::ordered_json;

namespace {

struct AppInfo {
  std::string url;
  std::optional<std::string> sha256;
};

// Validates one apps entry: it must be an object with a string url, and sha256 and signature are
// read as optional strings. Any other shape fails the whole manifest.
Result<AppInfo> read_app_info(const ordered_json& v) {
  if (auto r = platform::json::require_object(v, "a map"); !r) return fail(r.error());
  auto url = platform::json::required_string(v, "url");
  if (!url) return fail(url.error());
  auto sha = platform::json::optional_string(v, "sha256");
  if (!sha) return fail(sha.error());
  // Read for its form, not used.
  if (auto sig = platform::json::optional_string(v, "signature"); !sig) return fail(sig.error());
  return AppInfo{std::move(*url), std::move(*sha)};
}

// Absent optionals become JSON null, so every key is written.
ordered_json opt(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

}  // namespace

// Keys are written in a fixed order, which the tests compare as text.
void to_json(ordered_json& j, const EcosystemUpdate& u) {
  j = ordered_json::object();
  j["available"] = u.available;
  j["current_version"] = u.current_version;
  j["latest_version"] = u.latest_version;
  j["notes"] = opt(u.notes);
  j["has_cli_update"] = u.has_cli_update;
  j["has_tray_update"] = u.has_tray_update;
  j["has_quillery_update"] = u.has_quillery_update;
  j["cli_url"] = opt(u.cli_url);
  j["cli_sha256"] = opt(u.cli_sha256);
  j["tray_url"] = opt(u.tray_url);
  j["tray_sha256"] = opt(u.tray_sha256);
}

std::string ecosystem_manifest_url() { return "https://" + update::hosts().maker_download_host + "/downloads/latest.json"; }

Result<EcosystemUpdate> parse_ecosystem_manifest(std::string_view body, std::string_view current_version) {
  auto doc = update::parse_served_json(body);
  if (!doc) return fail(doc.error());
  if (auto r = platform::json::require_object(*doc, "a map"); !r) return fail(r.error());
  auto version = platform::json::required_string(*doc, "version");
  if (!version) return fail(version.error());
  auto notes = platform::json::optional_string(*doc, "notes");
  if (!notes) return fail(notes.error());
  auto apps = platform::json::require_member(*doc, "apps");
  if (!apps) return fail(apps.error());
  // apps must be present and an object, though it may be empty.
  if (auto r = platform::json::require_object(**apps, "a map"); !r) return fail(r.error());

  EcosystemUpdate u;
  u.current_version = std::string(current_version);
  u.latest_version = *version;
  // Any difference counts, an older manifest too: the maker may withdraw a release.
  u.available = *version != current_version;
  u.notes = std::move(*notes);
  // Every entry is validated, unknown keys too, so one bad entry fails the manifest. A known key
  // sets its flag whether or not the version changed, and the quillery entry only sets its flag
  // without keeping its url.
  for (auto& [key, value] : (*apps)->items()) {
    auto info = read_app_info(value);
    if (!info) return fail(info.error());
    if (key == "mnemora") {
      u.has_cli_update = true;
      u.cli_url = info->url;
      u.cli_sha256 = info->sha256;
    } else if (key == "mnemora-tray") {
      u.has_tray_update = true;
      u.tray_url = info->url;
      u.tray_sha256 = info->sha256;
    } else if (key == "quillery") {
      u.has_quillery_update = true;
    }
  }
  return u;
}

// Failure kinds map as they do for the engine manifest: send and status errors are fetch failures,
// and any other kind is a parse failure.
Result<EcosystemUpdate> check_ecosystem_update(std::string_view current_version) {
  auto r = platform::http::get(ecosystem_manifest_url());
  if (!r) {
    const std::string text = platform::lossy_utf8(r.error().text);
    if (r.error().kind == platform::http::ErrorKind::send) return fail("Failed to fetch manifest: " + text);
    if (r.error().kind == platform::http::ErrorKind::status) return fail("Failed to fetch manifest: HTTP " + text);
    return fail("Failed to parse manifest: " + text);
  }
  auto u = parse_ecosystem_manifest(r->body, current_version);
  if (!u) return fail("Failed to parse manifest: " + u.error());
  return u;
}

}  // namespace quillery::mnemora
