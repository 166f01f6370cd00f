/*
 * Checks for and installs updates of the application. fetch_release tries each configured endpoint
 * until parse_release accepts one answer, and newer_release keeps that release only when
 * compare_versions ranks it above the running version. updater_download_and_install then sends the
 * platform's url through the download gate, verifies the archive's minisign signature against
 * config.pubkey, takes the executable out of the gzip tar and swaps it in through replace_file
 * under g_install_mutex. Each step returns its error text and stops, so no failure before the swap
 * writes anything.
 */
#include "update/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <algorithm>
#include <optional>
#include <tuple>

#include "update/download.h"
#include "update/hosts.h"
#include "platform/fs.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quillery::update {

using nlohmann::ordered_json;

namespace {

// Public half of the maker's update key; the private half never leaves the maker's signing host.
constexpr std::string_view kBuiltinPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDE0QjQ4NjU0MzEzMUQxNDcKUldSSDBURXhWSWEwRkJ0czkvMzhLVVQw"
    "cC8zSGp6eVl5NDZZbXdjaHR1N0VRdFpOaTA3VzAvbDkK";

// After one leading "./" is removed, the archive entry with this name is the one extracted.
constexpr std::string_view kExecutableName = "quillery";
// 1 GiB limit on the unpacked executable.
constexpr size_t kMaxExecutableBytes = size_t{1} << 30;

// Serialises only the swap, and only among threads of this process.
std::mutex g_install_mutex;

// Decodes the standard base64 alphabet. Trailing newline, CR and space are dropped, and up to two
// "=" are removed and counted; the remaining length plus padding must be a multiple of four.
Result<std::string> base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!in.empty() && (in.back() == '\n' || in.back() == '\r' || in.back() == ' ')) in.remove_suffix(1);
  size_t pad = 0;
  while (!in.empty() && in.back() == '=' && pad < 2) {
    in.remove_suffix(1);
    ++pad;
  }
  // "QQ==" leaves "QQ" with pad 2, which makes 4, so it is accepted. "%%%" has length 3 and fails
  // here before any character check.
  if ((in.size() + pad) % 4 != 0) return fail("invalid base64 length");
  std::string out;
  unsigned bits = 0;
  int nbits = 0;
  for (char c : in) {
    int v = value(c);
    if (v < 0) return fail("invalid base64 character");
    // Only the low nbits bits are still pending after each output, and the mask keeps an output to
    // 8 bits. "QQ" gives 12 bits, emits one byte 0x41 and leaves 4 bits unused.
    bits = (bits << 6) | static_cast<unsigned>(v);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      out += static_cast<char>((bits >> nbits) & 0xFF);
    }
  }
  return out;
}

// Splits on "\n" and strips one trailing "\r" from each line. A final newline adds no empty last
// line, and empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Builds the key from the raw public key bytes and verifies with a null digest, as Ed25519
// requires. A key or context that cannot be built returns false, so a malformed key reads as a
// mismatch.
bool ed25519_verify(std::string_view pk, std::string_view msg, std::string_view sig) {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pk.data()),
                                  pk.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

// Returns the raw 64 digest bytes, not hex; these are the message for "ED" prehashed signatures.
std::string blake2b512(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// Helper error texts are passed on unchanged. When this platform has no entry, url and signature
// are left empty instead of failing, so callers can report that case on their own.
Result<Release> parse_release(std::string_view body) {
  auto doc = parse_served_json(body);
  if (!doc) return fail(doc.error());
  if (auto r = platform::json::require_object(*doc, "a map"); !r) return fail(r.error());
  Release rel;
  auto version = platform::json::required_string(*doc, "version");
  if (!version) return fail(version.error());
  rel.version = *version;
  auto notes = platform::json::optional_string(*doc, "notes");
  if (!notes) return fail(notes.error());
  rel.notes = *notes;
  auto date = platform::json::optional_string(*doc, "date");
  if (!date) return fail(date.error());
  rel.date = *date;
  auto platforms = platform::json::require_member(*doc, "platforms");
  if (!platforms) return fail(platforms.error());
  if (auto r = platform::json::require_object(**platforms, "a map"); !r) return fail(r.error());
  // member gives null when the key is absent.
  if (const auto* entry = platform::json::member(**platforms, updater_platform_key())) {
    if (auto r = platform::json::require_object(*entry, "a map"); !r) return fail(r.error());
    auto url = platform::json::required_string(*entry, "url");
    if (!url) return fail(url.error());
    auto sig = platform::json::required_string(*entry, "signature");
    if (!sig) return fail(sig.error());
    rel.url = *url;
    rel.signature = *sig;
  }
  return rel;
}

// The first endpoint that answers with a valid manifest wins.
Result<Release> fetch_release(const UpdaterConfig& config) {
  if (config.endpoints.empty()) return fail("No update endpoint is configured");
  std::string last;
  for (const std::string& endpoint : config.endpoints) {
    // Endpoints are fetched as configured; they do not go through the download gate.
    auto r = platform::http::get(endpoint);
    if (!r) {
      // Status errors gain "HTTP ", which gives "HTTP 404 Not Found". Only the last endpoint's
      // failure is kept for the message.
      last = r.error().kind == platform::http::ErrorKind::status ? "HTTP " + r.error().text : r.error().text;
      continue;
    }
    auto rel = parse_release(r->body);
    if (rel) return rel;
    last = rel.error();
  }
  return fail("Could not fetch a valid update manifest: " + platform::lossy_utf8(last));
}

// The newer release, or none when the manifest's version is not above ours.
Result<std::optional<Release>> newer_release(const UpdaterConfig& config, std::string_view current_version) {
  auto rel = fetch_release(config);
  if (!rel) return fail(rel.error());
  // An unparsable manifest version such as "latest" fails the whole check.
  auto cmp = compare_versions(rel->version, current_version);
  if (!cmp) return fail(cmp.error());
  // An equal or older version gives an empty optional, not an error.
  if (*cmp <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(*rel));
}

// Reads the archive from memory and returns the first regular file with the executable's name.
// Other entries are skipped, including a directory or link with that name.
Result<std::string> executable_from_archive(std::string_view archive) {
  std::unique_ptr<struct archive, int (*)(struct archive*)> in(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  auto error = [&]() {
    const char* t = archive_error_string(in.get());
    return fail("Failed to read update archive: " + platform::lossy_utf8(t ? t : "unknown error"));
  };
  if (archive_read_open_memory(in.get(), archive.data(), archive.size()) != ARCHIVE_OK) return error();
  while (true) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are tolerated; only codes below ARCHIVE_WARN end the read with an error.
    if (r < ARCHIVE_WARN) return error();
    const char* name = archive_entry_pathname(entry);
    std::string_view n = name ? name : "";
    if (n.starts_with("./")) n.remove_prefix(2);
    if (n != kExecutableName || archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string out;
    char buf[1 << 16];
    la_ssize_t got;
    // Reads in 64 KiB chunks and checks the size after each append, so at most one chunk past the
    // limit is held before failing.
    while ((got = archive_read_data(in.get(), buf, sizeof buf)) > 0) {
      out.append(buf, static_cast<size_t>(got));
      if (out.size() > kMaxExecutableBytes) return fail("Update archive: the executable is too large");
    }
    // A negative result is a read error; zero ends the entry.
    if (got < 0) return error();
    return out;
  }
  return fail("Update archive holds no executable named quillery");
}

Result<std::string> running_executable() {
  char buf[PATH_MAX];
  // Linux only. The length returned is used and no terminator is written.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return fail("Cannot find the running executable: " + platform::os_error_text(errno));
  return std::string(buf, static_cast<size_t>(n));
}

// The old executable is either wholly there or wholly replaced; a running process keeps its own
// copy until it restarts. An executable installed read-only is still replaced.
Result<void> replace_executable(const std::string& target, std::string_view content) {
  // Mode 0755 is requested for the new file; the archive entry's own mode is not used.
  auto swapped =
      platform::replace_file(target, content, {.new_mode = 0755, .follow_links = false, .refuse_read_only = false});
  if (!swapped) return fail("Cannot replace the executable: " + swapped.error().text);
  return {};
}

// pre holds the dot-separated pre-release identifiers; an empty list marks a release.
struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

// Drops one leading "v", cuts "+build" text and splits the pre-release part off at the first "-".
// Each of the three numbers must be 1 to 18 digits, which keeps stoull within range. "2.4" fails
// at the minor part because no dot follows it.
Result<SemVer> parse_semver(std::string_view v) {
  const std::string original(v);
  if (v.starts_with("v")) v.remove_prefix(1);
  if (auto plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
  std::string_view pre;
  if (auto dash = v.find('-'); dash != std::string_view::npos) {
    pre = v.substr(dash + 1);
    v = v.substr(0, dash);
  }
  SemVer out;
  unsigned long long* parts[] = {&out.major, &out.minor, &out.patch};
  for (int i = 0; i < 3; ++i) {
    size_t end = i < 2 ? v.find('.') : v.size();
    std::string_view num = v.substr(0, end);
    if (num.empty() || num.size() > 18 || num.find_first_not_of("0123456789") != std::string_view::npos ||
        (i < 2 && end == std::string_view::npos))
      return fail("Invalid version: " + original);
    *parts[i] = std::stoull(std::string(num));
    v.remove_prefix(i < 2 ? end + 1 : end);
  }
  // "beta.1" becomes {"beta", "1"}.
  while (!pre.empty()) {
    size_t dot = pre.find('.');
    out.pre.emplace_back(pre.substr(0, dot));
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

Result<Release> parse_update_manifest(std::string_view body) { return parse_release(body); }

// The endpoint is built from hosts() at call time, so the override or environment in force at that
// moment decides it.
UpdaterConfig default_updater_config() {
  return UpdaterConfig{{"https://" + hosts().maker_download_host + "/downloads/quillery/latest.json"},
                       std::string(kBuiltinPubkey)};
}

ordered_json updater_plugin_settings(const UpdaterConfig& config) {
  ordered_json j = ordered_json::object();
  j["endpoints"] = config.endpoints;
  j["pubkey"] = config.pubkey;
  return j;
}

// Anything that is not an object gives the defaults. An "endpoints" array replaces the default
// list even when it is empty, and non-string elements are dropped. So [] leaves no endpoint, and
// fetching then fails with "No update endpoint is configured".
UpdaterConfig updater_config_from_json(const ordered_json& settings) {
  UpdaterConfig config = default_updater_config();
  if (!settings.is_object()) return config;
  if (auto it = settings.find("endpoints"); it != settings.end() && it->is_array()) {
    config.endpoints.clear();
    for (const auto& e : *it)
      if (e.is_string()) config.endpoints.push_back(e.get<std::string>());
  }
  if (auto it = settings.find("pubkey"); it != settings.end() && it->is_string()) config.pubkey = it->get<std::string>();
  return config;
}

// Chosen at compile time from the target architecture.
std::string updater_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

Result<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_semver(a);
  if (!x) return fail(x.error());
  auto y = parse_semver(b);
  if (!y) return fail(y.error());
  auto three = [](const SemVer& s) { return std::tuple(s.major, s.minor, s.patch); };
  // The three numbers are compared as a tuple: "2.10.0" against "2.9.9" gives 10 > 9, so 1.
  if (three(*x) != three(*y)) return three(*x) < three(*y) ? -1 : 1;
  // A pre-release is below its release; identifiers compare numerically when both are numbers.
  if (x->pre.empty() || y->pre.empty()) return x->pre.empty() == y->pre.empty() ? 0 : (x->pre.empty() ? 1 : -1);
  // All-digit identifiers compare by length, then by text: in "beta.2" against "beta.10", "2" is
  // shorter and ranks lower. An all-digit identifier ranks below one with letters, so "alpha" is
  // above "1".
  for (size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i) {
    const std::string &p = x->pre[i], &q = y->pre[i];
    bool pn = p.find_first_not_of("0123456789") == std::string::npos;
    bool qn = q.find_first_not_of("0123456789") == std::string::npos;
    if (pn && qn) {
      if (p.size() != q.size()) return p.size() < q.size() ? -1 : 1;
      if (p != q) return p < q ? -1 : 1;
    } else if (pn != qn) {
      return pn ? -1 : 1;
    } else if (p != q) {
      return p < q ? -1 : 1;
    }
  }
  // With a shared prefix, more identifiers rank higher: "rc.1" is below "rc.1.1".
  if (x->pre.size() == y->pre.size()) return 0;
  return x->pre.size() < y->pre.size() ? -1 : 1;
}

// The public key text decodes to a file whose second line is base64 of 42 bytes: a 2-byte
// algorithm tag, an 8-byte key id and a 32-byte key. The signature file's second line must decode
// to 74 bytes (tag, id, 64-byte signature), its third line is the trusted comment, and its fourth
// line is a 64-byte global signature.
Result<void> verify_minisign(std::string_view data, std::string_view signature_b64, std::string_view pubkey_b64) {
  auto key_file = base64_decode(pubkey_b64);
  if (!key_file) return fail("Invalid update public key: " + key_file.error());
  auto key_lines = split_lines(*key_file);
  if (key_lines.size() < 2) return fail("Invalid update public key: expected two lines");
  auto key = base64_decode(key_lines[1]);
  if (!key || key->size() != 42 || !key->starts_with("Ed")) return fail("Invalid update public key");

  auto sig_file = base64_decode(signature_b64);
  if (!sig_file) return fail("Invalid update signature: " + sig_file.error());
  auto lines = split_lines(*sig_file);
  // lines[2] is the file's third line.
  if (lines.size() < 4 || !lines[2].starts_with("trusted comment: "))
    return fail("Invalid update signature: not a minisign signature");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail("Invalid update signature: not a minisign signature");
  const std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg != "Ed" && alg != "ED") return fail("Invalid update signature: unknown algorithm");
  // Key ids are compared before any cryptography, which gives a distinct error. A signature with a
  // matching id but another key gets past this check and fails at verification.
  if (sig->substr(2, 8) != key->substr(2, 8)) return fail("The update was signed with another key");

  const std::string_view pk = std::string_view(*key).substr(10, 32);
  const std::string_view raw_sig = std::string_view(*sig).substr(10, 64);
  // "ED" signatures cover the BLAKE2b-512 digest of the data, and "Ed" signatures cover the data
  // itself.
  const std::string signed_data = alg == "ED" ? blake2b512(data) : std::string(data);
  if (!ed25519_verify(pk, signed_data, raw_sig)) return fail("The update's signature does not match");
  const std::string_view trusted = lines[2].substr(std::string_view("trusted comment: ").size());
  // The global signature covers the raw signature followed by the comment text, so an altered
  // comment fails here even when the data signature holds.
  if (!ed25519_verify(pk, std::string(raw_sig) + std::string(trusted), *global))
    return fail("The update's signature does not match its trusted comment");
  return {};
}

// Only url is required here; the signature is checked at install. A missing date or notes becomes
// null.
Result<ordered_json> updater_check(const UpdaterConfig& config, std::string_view current_version) {
  auto rel = newer_release(config, current_version);
  if (!rel) return fail(rel.error());
  if (!*rel) return ordered_json(nullptr);
  const Release& r = **rel;
  if (!r.url) return fail("The update manifest has no download for " + updater_platform_key());
  ordered_json out = ordered_json::object();
  out["available"] = true;
  out["currentVersion"] = std::string(current_version);
  out["version"] = r.version;
  out["date"] = r.date ? ordered_json(*r.date) : ordered_json(nullptr);
  out["body"] = r.notes ? ordered_json(*r.notes) : ordered_json(nullptr);
  return out;
}

Result<ordered_json> updater_download_and_install(const UpdaterConfig& config, std::string_view current_version,
                                          const std::string& executable) {
  auto rel = newer_release(config, current_version);
  if (!rel) return fail(rel.error());
  if (!*rel) return fail("No update available");
  const Release& r = **rel;
  // Both url and signature must be present before anything is fetched.
  if (!r.url || !r.signature) return fail("The update manifest has no download for " + updater_platform_key());

  // A relative url such as "/downloads/..." is completed with maker_download_host by the gate.
  auto checked = check_download_url_parsed(*r.url);
  if (!checked) return fail(checked.error());
  auto archive = download(*checked);
  if (!archive) return fail(archive.error());
  // Nothing is unpacked, let alone written, before the signature holds.
  if (auto ok = verify_minisign(*archive, *r.signature, config.pubkey); !ok) return fail(ok.error());
  auto program = executable_from_archive(*archive);
  if (!program) return fail(program.error());

  // An empty executable argument means the file behind /proc/self/exe is replaced.
  std::string target = executable;
  if (target.empty()) {
    auto self = running_executable();
    if (!self) return fail(self.error());
    target = *self;
  }
  // The lock covers only the swap; fetching, verifying and unpacking run without it.
  std::lock_guard lock(g_install_mutex);
  if (auto ok = replace_executable(target, *program); !ok) return fail(ok.error());
  return ordered_json(nullptr);
}

}  // namespace quillery::update
