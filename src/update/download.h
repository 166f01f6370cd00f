#pragma once
// The gate every download passes, the download itself with its error texts, and the digest
// rule for executable code.
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/json_strict.h"
#include "platform/result.h"

namespace quillery::update {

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

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// A small JSON document the download service serves, read strictly (a key given twice in an
// object is an error); the error text is valid UTF-8 whatever the bytes served.
Result<platform::json::Json> parse_served_json(std::string_view text);

}  // namespace quillery::update
