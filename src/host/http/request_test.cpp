/*
 * Checks parse_head on request heads. The path keeps "+" while the query reads "+" as a space, and
 * a broken percent escape stays verbatim. Header names are lower-cased, and a line without a colon
 * is skipped. It also checks which header values decimal refuses as a body length.
 */
#include "host/http/request.h"

#include <gtest/gtest.h>

namespace quillery::host::http {
namespace {

TEST(RequestHead, DecodesThePathAndTheQueryEachByItsOwnRule) {
  struct Case {
    const char* target;
    const char* path;
    std::map<std::string, std::string> query;
  };
  // The last two cases have a "%" without two hex digits after it, so the path comes back
  // unchanged.
  const Case cases[] = {
      {"/assets/a+b.js", "/assets/a+b.js", {}},
      {"/assets/a%2Bb%20c.js", "/assets/a+b c.js", {}},
      {"/?token=ab+cd&x=%2B", "/", {{"token", "ab cd"}, {"x", "+"}}},
      {"/events?token=&flag", "/events", {{"token", ""}, {"flag", ""}}},
      {"/bad%2", "/bad%2", {}},
      {"/bad%zz", "/bad%zz", {}},
  };
  for (const auto& c : cases) {
    auto req = parse_head(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x");
    ASSERT_TRUE(req) << c.target;
    EXPECT_EQ(req->path, c.path) << c.target;
    EXPECT_EQ(req->query, c.query) << c.target;
  }
}

TEST(RequestHead, ReadsHeadersAndTheBodyLength) {
  // The double space after "Content-Length:" is trimmed to "12", and the "no colon" line leaves no
  // header.
  auto req = parse_head("POST /ipc HTTP/1.1\r\nContent-Length:  12\r\nAUTHORIZATION: Bearer t\r\nno colon");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "POST");
  EXPECT_EQ(req->headers, (std::map<std::string, std::string>{{"content-length", "12"}, {"authorization", "Bearer t"}}));
  EXPECT_EQ(content_length(*req), 12u);
  EXPECT_EQ(content_length(Request{}), 0u);
  // The nineteen-digit value would fit in 64 bits but is refused by the eighteen-digit cap.
  for (const char* bad : {"", "-1", "1e3", " 5", "0x10", "1234567890123456789"}) EXPECT_EQ(decimal(bad), std::nullopt) << bad;
  EXPECT_FALSE(parse_head("GET"));
}

}  // namespace
}  // namespace quillery::host::http
