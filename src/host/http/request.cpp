/*
 * Turns an HTTP request head into a Request. The request line gives the method, the target and,
 * after a percent-decoding that keeps "+", the path. The query after "?" is split into pairs and
 * decoded with "+" as a space, and each header line is stored under its lower-cased name. decimal
 * and content_length then read the body length from the headers that parse_head filled in.
 */
#include "host/http/request.h"

#include <cctype>

namespace quillery::host::http {
namespace {

// `plus_is_space`: "+" stands for a space in a query, never in a path.
std::string url_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" counts only with two hex digits after it; otherwise it is copied as is, so "/bad%2"
    // stays "/bad%2".
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit((unsigned char)s[i + 1]) && std::isxdigit((unsigned char)s[i + 2])) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<Request> parse_head(std::string_view head) {
  Request req;
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // The target is everything between the first and the last space; "GET" or "GET /x" has no second
  // space and is refused.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  size_t q = req.target.find('?');
  req.path = url_decode(req.target.substr(0, q), false);
  if (q != std::string::npos) {
    std::string_view qs = std::string_view(req.target).substr(q + 1);
    while (!qs.empty()) {
      size_t amp = qs.find('&');
      std::string_view kv = qs.substr(0, amp);
      size_t eq = kv.find('=');
      // A key without "=" maps to "", as "flag" does; a repeated key keeps its last value.
      req.query[url_decode(kv.substr(0, eq), true)] = eq == std::string_view::npos ? "" : url_decode(kv.substr(eq + 1), true);
      if (amp == std::string_view::npos) break;
      qs.remove_prefix(amp + 1);
    }
  }
  // Header lines start after the first CRLF; a head of one line has none.
  size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view h = head.substr(pos, e - pos);
    size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
      std::string name(h.substr(0, colon));
      for (auto& c : name) c = static_cast<char>(std::tolower((unsigned char)c));
      std::string_view value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers[name] = std::string(value);
    }
    pos = e + 2;
  }
  return req;
}

std::optional<uint64_t> decimal(const std::string& v) {
  // Eighteen digits at most keep stoull below its overflow; a sign, a space or a hex prefix fails
  // the digit check.
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(v);
}

std::optional<size_t> content_length(const Request& req) {
  auto it = req.headers.find("content-length");
  // No header reads as an empty body, length 0.
  if (it == req.headers.end()) return 0;
  return decimal(it->second);
}

}  // namespace quillery::host::http
