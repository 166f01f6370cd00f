#pragma once
// The one HTTPS client of the back end (libcurl). Every download goes through here, so the
// transport rules live in one place: https only, also after a redirect; connect and total
// time-outs; a cap on the body size; the address parsed once and that parsed form fetched.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

struct Curl_URL;  // libcurl's parsed URL (CURLU)

namespace quillery::platform::http {

struct ClientSettings {
  // PEM file of the certificates to trust; empty means the system's store.
  std::string ca_file;
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Large downloads on slow links need the time; a stalled transfer ends sooner (one minute).
  std::chrono::milliseconds total_timeout{std::chrono::minutes(30)};
  std::size_t max_body_bytes = std::size_t{512} << 20;
  long max_redirects = 10;
};

// Process-wide settings taken by every request made after the call (tests trust their own CA).
ClientSettings client_settings();
void set_client_settings(ClientSettings settings);

// A URL parsed once by libcurl's URL API; the same parsed form is what `get` fetches.
class Url {
 public:
  // The error is the parser's text, e.g. "Bad hostname" or "relative URL without a base".
  static Result<Url> parse(std::string_view text);

  std::string scheme() const;  // lower case
  std::string host() const;    // ASCII lower-cased; empty when there is none
  std::string text() const;    // the normalised form

  Curl_URL* handle() const { return handle_.get(); }

 private:
  struct Free {
    void operator()(Curl_URL* u) const;
  };
  std::unique_ptr<Curl_URL, Free> handle_;
};

struct Response {
  long status = 0;
  std::string body;
};

enum class ErrorKind {
  send,    // no response: connect, TLS, time-out before the answer, refused redirect
  status,  // the final response had status 400 or above
  body,    // the body could not be read whole (broken off, too slow, too large)
};

struct Error {
  ErrorKind kind;
  // send/body: the transport's text; status: "404 Not Found".
  std::string text;
  long status = 0;
};

// A plain GET that follows redirects (https only) and reads the whole body into memory.
std::expected<Response, Error> get(const Url& url);
// Parses, then fetches; a parse failure is a send error.
std::expected<Response, Error> get(std::string_view url);

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace quillery::platform::http
