/*
 * Fetches HTTPS resources with libcurl and reports each outcome as a response or a classified
 * error. Url::parse keeps a libcurl URL handle; get copies that handle and the process-wide
 * settings, sets up an easy handle that allows only https (also after redirects), time-outs, a
 * body cap and close-on-exec sockets, and runs one transfer. The header and body callbacks share a
 * Transfer record, which tracks the status of the response being read, whether the final headers
 * are complete and why reading stopped. After the transfer, get sorts the outcome into a status,
 * body or send error from that record, the libcurl code and the last response code. Settings sit
 * behind a mutex and are copied at the start of each request, and libcurl's global setup runs
 * once, before first use.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <mutex>

namespace quillery::platform::http {
namespace {

// Read and written only under g_settings_mutex. Readers get a copy, so a request keeps the
// settings it started with even if set_client_settings runs while the transfer is under way.
std::mutex g_settings_mutex;
ClientSettings g_settings;

void global_init() {
  static std::once_flag once;
  // Both Url::parse and get call global_init before touching libcurl, so whichever comes first
  // performs the one global setup.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only A to Z are changed and every other byte is left as it is, so the result never depends on
// the locale.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Answers an empty string when the part is missing (for example, a URL with no host) or cannot be
// read. libcurl allocates the text, so it is copied and then released with curl_free.
std::string url_part(Curl_URL* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

// The header and body callbacks get this record through their user pointer. It lives on get's
// stack and is valid only during curl_easy_perform.
struct Transfer {
  std::size_t cap = 0;
  std::string body;
  long status = 0;          // of the response whose headers are being read
  bool final_headers = false;  // headers of a non-redirect response are complete
  bool too_large = false;
  bool refused_status = false;
};

// A program started from another thread during a download must not inherit the connection.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// On a status line such as "HTTP/2 200", the three characters after the first space ("200") become
// the status, and a line with no space gives 0. A blank line ends a header block, and only a 2xx,
// 4xx or 5xx block counts as final. Answering size*n accepts the line.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    auto sp = line.find(' ');
    t->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    t->final_headers = false;
  } else if (line == "\r\n" || line == "\n") {
    // 1xx answers and redirects are followed by another response.
    t->final_headers = t->status >= 200 && !(t->status >= 300 && t->status < 400);
  }
  return size * n;
}

// Answering fewer bytes than were given makes libcurl abort the transfer. refused_status lets get
// report a 4xx or 5xx as a status error rather than a failed read.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->status >= 400) {
    // The error body is of no use; stop reading it.
    t->refused_status = true;
    return 0;
  }
  // The cap is exclusive of equality: with a cap of 1048576 and 1048000 bytes held, a 576-byte
  // chunk is accepted but a 1000-byte chunk (total 1049000) sets too_large.
  if (t->body.size() + len > t->cap) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

}  // namespace

ClientSettings client_settings() {
  std::lock_guard lock(g_settings_mutex);
  return g_settings;
}

void set_client_settings(ClientSettings settings) {
  std::lock_guard lock(g_settings_mutex);
  g_settings = std::move(settings);
}

void Url::Free::operator()(Curl_URL* u) const { curl_url_cleanup(u); }

// The text is copied into a std::string because curl_url_set needs a NUL-terminated string and a
// string_view need not be one.
Result<Url> Url::parse(std::string_view text) {
  global_init();
  Url url;
  url.handle_.reset(curl_url());
  if (!url.handle_) return fail("out of memory");
  std::string owned(text);
  // Any scheme parses, so that the caller can refuse it by name.
  CURLUcode rc = curl_url_set(url.handle_.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    // Text with no colon at all, such as "word" or the empty string, is reported as relative
    // rather than with libcurl's bad-scheme wording.
    if (rc == CURLUE_BAD_SCHEME && owned.find(':') == std::string::npos) return fail("relative URL without a base");
    return fail(curl_url_strerror(rc));
  }
  return url;
}

// Scheme and host are lower-cased here; text() gives libcurl's normalised form without further
// change.
std::string Url::scheme() const { return ascii_lower(url_part(handle_.get(), CURLUPART_SCHEME)); }
std::string Url::host() const { return ascii_lower(url_part(handle_.get(), CURLUPART_HOST)); }
std::string Url::text() const { return url_part(handle_.get(), CURLUPART_URL); }

std::expected<Response, Error> get(std::string_view text) {
  auto url = Url::parse(text);
  // A parse failure never reaches the network and is reported as a send error with the parser's
  // text after "invalid URL: ".
  if (!url) return std::unexpected(Error{ErrorKind::send, "invalid URL: " + url.error()});
  return get(*url);
}

std::expected<Response, Error> get(const Url& url) {
  global_init();
  // Settings are copied once, so every limit below comes from the same snapshot.
  const ClientSettings s = client_settings();
  // libcurl may rewrite the handle it is given while following redirects.
  std::unique_ptr<Curl_URL, void (*)(Curl_URL*)> own(curl_url_dup(url.handle()), curl_url_cleanup);
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!own || !curl) return std::unexpected(Error{ErrorKind::send, "out of memory"});

  Transfer t;
  t.cap = s.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_CURLU, own.get());
  // A plain http address fails before any connection with CURLE_UNSUPPORTED_PROTOCOL and status 0,
  // which ends as a send error. The redirect setting below makes the same refusal happen on a 3xx
  // whose target is not https.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, s.max_redirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(s.total_timeout.count()));
  // A transfer that stalls for a minute is given up long before the total time-out.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // This limit refuses a body whose announced size is over the cap before it is read. on_body's
  // check catches bodies that grow past the cap without such an announcement.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.max_body_bytes));
  // Time-outs then work without signals, which is needed when transfers run on several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (!s.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s.ca_file.c_str());

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  // This is the code of the last response received, or 0 when none arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  const std::string cap_text = "response body is larger than " + std::to_string(s.max_body_bytes) + " bytes";

  // Status errors are checked first, because a refused error body also makes perform fail with a
  // write error.
  if (t.refused_status || (rc == CURLE_OK && status >= 400))
    return std::unexpected(Error{ErrorKind::status, status_text(status), status});
  if (rc == CURLE_OK) return Response{status, std::move(t.body)};

  // The error buffer usually holds more detail than the generic text for the code, and its
  // trailing line break is trimmed.
  std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // A refused redirect leaves the 3xx as the last status. The target address belongs to the
  // handle, so it is copied into the message before the handle is cleaned up.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status < 400) {
    char* next = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    text = "redirect to a non-HTTPS address refused";
    if (next) text += std::string(": ") + next;
  }
  // Going over the cap is a body error with cap_text, for example "response body is larger than
  // 1048576 bytes", unless the final status was itself an error.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    if (status >= 400) return std::unexpected(Error{ErrorKind::status, status_text(status), status});
    return std::unexpected(Error{ErrorKind::body, cap_text, status});
  }
  // Once a final header block or some body bytes have arrived, a failure, for example a broken-off
  // or stalled transfer, is a body error.
  if (t.final_headers || !t.body.empty()) {
    if (status >= 400) return std::unexpected(Error{ErrorKind::status, status_text(status), status});
    return std::unexpected(Error{ErrorKind::body, text, status});
  }
  // Reached when no usable response arrived: connect or TLS failure, or a time-out before the
  // headers.
  return std::unexpected(Error{ErrorKind::send, text, status});
}

// Codes missing from the table give only the number, for example 499 gives "499" and 404 gives
// "404 Not Found".
std::string status_text(long status) {
  const char* reason = "";
  switch (status) {
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 408: reason = "Request Timeout"; break;
    case 410: reason = "Gone"; break;
    case 413: reason = "Payload Too Large"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: break;
  }
  std::string out = std::to_string(status);
  if (*reason) out += std::string(" ") + reason;
  return out;
}

}  // namespace quillery::platform::http
