#pragma once
// The test host's reading of an HTTP request head: the request line, the query and the headers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillery::host::http {

struct Request {
  std::string method, target;
  std::string path;                            // percent-decoded; "+" stays "+"
  std::map<std::string, std::string> query;    // percent-decoded, "+" read as a space
  std::map<std::string, std::string> headers;  // lower-cased names
  std::string body;
};

// The request line and the headers (without the blank line that ends them); nullopt when the
// request line has no method, target and version.
std::optional<Request> parse_head(std::string_view head);

// A header value that is a plain decimal number, else nullopt.
std::optional<uint64_t> decimal(const std::string& value);

// The declared body length (0 without the header); nullopt when it is not a plain decimal number.
std::optional<size_t> content_length(const Request& req);

}  // namespace quillery::host::http
