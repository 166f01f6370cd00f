#include "mnemora/downloads.h"

#include <openssl/evp.h>

#include <mutex>
#include <vector>

#include "mnemora/hosts.h"
#include "platform/dirs.h"
#include "platform/fs.h"
#include "platform/json_strict.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/load.h"
#include "settings/settings.h"

namespace quillery::mnemora {

using nlohmann::ordered_json;
namespace http = platform::http;

namespace json_read {

Result<ordered_json> parse(std::string_view text) {
  auto v = platform::json::parse_strict(text);
  if (!v) return fail(platform::lossy_utf8(v.error()));
  return v;
}

Result<void> expect_object(const ordered_json& v) {
  if (!v.is_object()) return fail(platform::json::invalid_type(v, "a map"));
  return {};
}

Result<std::string> required_text(const ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail(std::string("missing field `") + key + "`");
  return platform::json::get_string(*it);
}

Result<std::optional<std::string>> optional_text(const ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  auto text = platform::json::get_string(*it);
  if (!text) return fail(text.error());
  return std::optional<std::string>(*text);
}

}  // namespace json_read

namespace {

// Two installs at once would race on the same executable; one at a time.
std::mutex g_install_mutex;

}  // namespace

void to_json(ordered_json& j, const EngineManifest& m) {
  j = ordered_json::object();
  j["version"] = m.version;
  j["url"] = m.url;
  j["sha256"] = m.sha256 ? ordered_json(*m.sha256) : ordered_json(nullptr);
}

Result<CheckedUrl> check_download_url_parsed(std::string_view address) {
  std::string full = address.starts_with("/") ? "https://" + hosts().maker_download_host + std::string(address)
                                               : std::string(address);
  auto url = http::Url::parse(full);
  // Texts from the address may hold any bytes; the error must still be valid UTF-8 for the page.
  if (!url) return fail("Invalid URL: " + platform::lossy_utf8(url.error()));
  if (std::string scheme = url->scheme(); scheme != "https")
    return fail("Only HTTPS downloads allowed, got: " + platform::lossy_utf8(scheme));
  const std::string host = url->host();
  bool trusted = false;
  for (const std::string& h : trusted_download_hosts()) trusted = trusted || h == host;
  if (!trusted) return fail("Untrusted download host: " + platform::lossy_utf8(host));
  return CheckedUrl{std::move(full), std::move(*url)};
}

Result<std::string> check_download_url(std::string_view address) {
  auto checked = check_download_url_parsed(address);
  if (!checked) return fail(checked.error());
  return checked->address;
}

Result<std::string> download(const CheckedUrl& url) {
  auto r = http::get(url.url);
  if (r) return std::move(r->body);
  const std::string text = platform::lossy_utf8(r.error().text);
  switch (r.error().kind) {
    case http::ErrorKind::send: return fail("Download failed: " + text);
    case http::ErrorKind::status: return fail("Download failed: HTTP " + text);
    case http::ErrorKind::body: break;
  }
  return fail("Failed to read response: " + text);
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

Result<std::string> download_verified(std::string_view address, std::string_view sha256) {
  auto checked = check_download_url_parsed(address);
  if (!checked) return fail(checked.error());
  auto body = download(*checked);
  if (!body) return body;
  // Compared as given: an upper-case digest does not match.
  std::string actual = sha256_hex(*body);
  if (actual != sha256) return fail("SHA256 mismatch: expected " + std::string(sha256) + ", got " + actual);
  return body;
}

Result<std::string> install_binary_from_url(std::string_view address, const std::optional<std::string>& sha256) {
  if (!sha256) return fail(std::string(kMissingDigest));
  auto home = platform::home_dir();
  if (!home) return fail("Cannot determine home directory");
  const std::string bin_dir = *home + "/.local/bin";
  if (auto r = platform::create_dirs(bin_dir); !r) return fail("Failed to create bin directory: " + r.error());
  auto body = download_verified(address, *sha256);
  if (!body) return fail(body.error());

  const std::string target = bin_dir + "/mnemora";
  {
    std::lock_guard lock(g_install_mutex);
    // The executable is always 0755, and a link at its place is replaced, not written through.
    auto swapped = platform::replace_file(
        target, *body, {.new_mode = 0755, .keep_mode = false, .follow_links = false, .refuse_read_only = false});
    if (!swapped) {
      using Step = platform::AtomicWriteStep;
      const char* what = swapped.error().step == Step::write  ? "Failed to write binary: "
                         : swapped.error().step == Step::mode ? "Failed to set permissions: "
                                                              : "Failed to swap binary: ";
      return fail(what + swapped.error().text);
    }
  }

  // Its outcome does not decide the install.
  std::string program = platform::is_valid_utf8(target) ? target : "mnemora";
  (void)platform::run_process({program, "doctor", "--fix"});
  return std::string("CLI updated successfully");
}

std::string engine_manifest_url() { return "https://" + hosts().companion_host + "/downloads/mnemora/latest.json"; }

Result<EngineManifest> parse_engine_manifest_response(const std::expected<http::Response, http::Error>& response) {
  if (!response) {
    const std::string text = platform::lossy_utf8(response.error().text);
    if (response.error().kind == http::ErrorKind::status) return fail("Failed to fetch engine manifest: HTTP " + text);
    if (response.error().kind == http::ErrorKind::send) return fail("Failed to fetch engine manifest: " + text);
    return fail("Failed to parse engine manifest: " + text);
  }
  auto parsed = [&]() -> Result<EngineManifest> {
    auto doc = json_read::parse(response->body);
    if (!doc) return fail(doc.error());
    if (auto r = json_read::expect_object(*doc); !r) return fail(r.error());
    EngineManifest m;
    auto version = json_read::required_text(*doc, "version");
    if (!version) return fail(version.error());
    auto url = json_read::required_text(*doc, "url");
    if (!url) return fail(url.error());
    auto sha = json_read::optional_text(*doc, "sha256");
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
  {
    auto lock = settings::lock_settings();
    settings::Settings s = settings::load_settings();
    s.engine_install_pending = false;
    if (auto saved = settings::save_settings(s); !saved) return fail(saved.error());
  }
  return std::string("Engine installed successfully");
}

Result<std::string> update_cli_binary(const std::string& url, const std::optional<std::string>& sha256) {
  return install_binary_from_url(url, sha256);
}

}  // namespace quillery::mnemora
