/*
 * Checks download addresses against the configured hosts, fetches them over HTTP and checks
 * SHA-256 digests. check_download_url_parsed completes a leading "/" with the maker host, parses
 * the result, and requires https and a host equal to one of trusted_download_hosts. download and
 * download_verified fetch the parsed URL it returns, so the address checked is the one requested.
 * Every error text passes through lossy_utf8, so bytes taken from the address or the server still
 * give valid UTF-8.
 */
#include "update/download.h"

#include <openssl/evp.h>

#include "platform/text.h"
#include "update/hosts.h"

namespace quillery::update {

namespace http = platform::http;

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
  // Each entry is compared for whole-string equality, and the loop visits every entry. A listed
  // name used as a subdomain or as a prefix of a longer host does not match.
  for (const std::string& h : trusted_download_hosts()) trusted = trusted || h == host;
  if (!trusted) return fail("Untrusted download host: " + platform::lossy_utf8(host));
  // The text as given is kept as the answered address, next to the parsed URL that is fetched.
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
    // Body read errors fall through to the read-failure text below the switch.
    case http::ErrorKind::body: break;
  }
  return fail("Failed to read response: " + text);
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // SHA-256 fills 32 bytes, so len is 32 and the loop below yields 64 characters.
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first: the byte 0xba gives "b" then "a".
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

Result<platform::json::Json> parse_served_json(std::string_view text) {
  // Strict parsing turns a key given twice into an error; the parser's error text is made valid
  // UTF-8.
  auto v = platform::json::parse_strict(text);
  if (!v) return fail(platform::lossy_utf8(v.error()));
  return v;
}

}  // namespace quillery::update
