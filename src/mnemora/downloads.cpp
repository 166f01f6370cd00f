/*
 * Installs the companion engine executable: it fetches and reads the manifest, downloads a body
 * checked against a SHA-256 digest, swaps it into ~/.local/bin/mnemora and then runs its doctor
 * fix. download_engine chains the manifest, the install and a settings update, while
 * update_cli_binary goes straight to the install. Only the final file replacement is serialised by
 * a process-wide mutex, so downloads may overlap while writes to the executable do not.
 */
#include "mnemora/downloads.h"

#include <mutex>
#include <vector>

#include "update/download.h"
#include "update/hosts.h"
#include "platform/dirs.h"
#include "platform/fs.h"
#include "platform/json_strict.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/load.h"

namespace quillery::mnemora {

using nlohmann::ordered_json;
namespace http = platform::http;

namespace {

// Two installs at once would race on the same executable; one at a time.
std::mutex g_engine_install_mutex;

}  // namespace

// sha256 is written as null when absent, so the key is always present in the JSON.
void to_json(ordered_json& j, const EngineManifest& m) {
  j = ordered_json::object();
  j["version"] = m.version;
  j["url"] = m.url;
  j["sha256"] = m.sha256 ? ordered_json(*m.sha256) : ordered_json(nullptr);
}

// The digest check comes first, so a missing digest fails before the bin folder is created or any
// request is sent.
Result<std::string> install_binary_from_url(std::string_view address, const std::optional<std::string>& sha256) {
  if (!sha256) return fail(std::string(kMissingDigest));
  auto home = platform::home_dir();
  if (!home) return fail("Cannot determine home directory");
  const std::string bin_dir = *home + "/.local/bin";
  if (auto r = platform::create_dirs(bin_dir); !r) return fail("Failed to create bin directory: " + r.error());
  auto body = update::download_verified(address, *sha256);
  if (!body) return fail(body.error());

  const std::string target = bin_dir + "/mnemora";
  {
    // The lock covers only the swap, and the download above runs outside it. Two installs can
    // therefore fetch in parallel and only replace the file one after the other.
    std::lock_guard lock(g_engine_install_mutex);
    // The executable is always 0755, and a link at its place is replaced, not written through.
    auto swapped = platform::replace_file(
        target, *body, {.new_mode = 0755, .keep_mode = false, .follow_links = false, .refuse_read_only = false});
    if (!swapped) {
      using Step = platform::AtomicWriteStep;
      // Any failed step other than write or mode is reported as a failed swap.
      const char* what = swapped.error().step == Step::write  ? "Failed to write binary: "
                         : swapped.error().step == Step::mode ? "Failed to set permissions: "
                                                              : "Failed to swap binary: ";
      return fail(what + swapped.error().text);
    }
  }

  // Its outcome does not decide the install.
  std::string program = platform::is_valid_utf8(target) ? target : "mnemora";
  (void)platform::run_process({program, "doctor", "--fix"});
  // The answer is success whatever the doctor run returned.
  return std::string("CLI updated successfully");
}

std::string engine_manifest_url() { return "https://" + update::hosts().companion_host + "/downloads/mnemora/latest.json"; }

// Transport errors are sorted by kind: a status error gets "HTTP " before its text, a send error
// is a fetch failure, and any other kind is reported as a parse failure. The error text is
// converted to valid UTF-8 first.
Result<EngineManifest> parse_engine_manifest_response(const std::expected<http::Response, http::Error>& response) {
  if (!response) {
    const std::string text = platform::lossy_utf8(response.error().text);
    if (response.error().kind == http::ErrorKind::status) return fail("Failed to fetch engine manifest: HTTP " + text);
    if (response.error().kind == http::ErrorKind::send) return fail("Failed to fetch engine manifest: " + text);
    return fail("Failed to parse engine manifest: " + text);
  }
  // Every field error from the lambda receives the same prefix once, below. version and url must
  // be strings, sha256 may be null or absent, and other members are ignored.
  auto parsed = [&]() -> Result<EngineManifest> {
    auto doc = update::parse_served_json(response->body);
    if (!doc) return fail(doc.error());
    if (auto r = platform::json::require_object(*doc, "a map"); !r) return fail(r.error());
    auto version = platform::json::required_string(*doc, "version");
    if (!version) return fail(version.error());
    auto url = platform::json::required_string(*doc, "url");
    if (!url) return fail(url.error());
    auto sha = platform::json::optional_string(*doc, "sha256");
    if (!sha) return fail(sha.error());
    return EngineManifest{std::move(*version), std::move(*url), std::move(*sha)};
  }();
  if (!parsed) return fail("Failed to parse engine manifest: " + parsed.error());
  return parsed;
}

Result<EngineManifest> get_engine_manifest() { return parse_engine_manifest_response(http::get(engine_manifest_url())); }

Result<std::string> download_engine() {
  auto manifest = get_engine_manifest();
  if (!manifest) return fail(manifest.error());
  auto installed = install_binary_from_url(manifest->url, manifest->sha256);
  if (!installed) return installed;
  // The flag is cleared only after the install succeeded. If this save fails, the new executable
  // stays in place and the save error is the answer.
  auto saved = settings::modify_settings([](settings::Settings& s) { s.engine_install_pending = false; });
  if (!saved) return fail(saved.error());
  return std::string("Engine installed successfully");
}

Result<std::string> update_cli_binary(const std::string& url, const std::optional<std::string>& sha256) {
  return install_binary_from_url(url, sha256);
}

}  // namespace quillery::mnemora
