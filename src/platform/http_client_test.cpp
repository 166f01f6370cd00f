/*
 * Exercises the HTTPS client against a local HTTPS test server. The fixture makes the client trust
 * the server's CA, shortens the total time-out to 1.5 s and caps bodies at 1 MiB, then restores
 * the earlier process-wide settings after each test. The tests cover redirects, status errors, the
 * https-only rule, time-outs, the size cap, certificate trust, URL parsing, status texts and
 * close-on-exec sockets.
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <future>

#include "testing/https_server.h"

namespace quillery::platform::http {
namespace {

using quillery::testing::HttpsTestServer;
using quillery::testing::Reply;

// The settings are process-wide, so each test saves them in SetUp and restores them in TearDown,
// and one test's values never reach another.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = client_settings();
    ClientSettings s;
    s.ca_file = server_.ca_file();
    s.total_timeout = std::chrono::milliseconds(1500);
    // A cap of 1 << 20, that is 1048576 bytes, which the size test's expected message repeats.
    s.max_body_bytes = 1 << 20;
    set_client_settings(s);
  }
  void TearDown() override { set_client_settings(saved_); }

  HttpsTestServer server_;
  ClientSettings saved_;
};

// The same body must arrive whether it is fetched directly or through one 302 hop.
TEST_F(HttpClientTest, FetchesBodyAndFollowsHttpsRedirects) {
  server_.route("/file", Reply{200, "hello"});
  server_.route("/moved", Reply{302, "", {{"Location", server_.url("/file")}}});
  for (const char* path : {"/file", "/moved"}) {
    auto r = get(server_.url(path));
    ASSERT_TRUE(r) << path << ": " << r.error().text;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
  }
}

TEST_F(HttpClientTest, StatusOfFourHundredOrMoreIsAStatusError) {
  // The body is three times the cap and still yields a status error, because on_body refuses error
  // bodies before it checks the cap.
  server_.route("/gone", Reply{404, std::string(3 << 20, 'x')});  // its body is not read, whatever its size
  auto r = get(server_.url("/gone"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::status);
  EXPECT_EQ(r.error().text, "404 Not Found");
  EXPECT_EQ(r.error().status, 404);
}

TEST_F(HttpClientTest, RedirectToPlainHttpIsRefused) {
  // The Location points to plain http on the server's own port, so the refusal comes from the
  // protocol rule and not from an unreachable address.
  server_.route("/to-http", Reply{302, "", {{"Location", "http://127.0.0.1:" + std::to_string(server_.port()) + "/file"}}});
  server_.route("/file", Reply{200, "hello"});
  auto r = get(server_.url("/to-http"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::send);
  EXPECT_NE(r.error().text.find("non-HTTPS"), std::string::npos) << r.error().text;
  // No hit on /file shows that the redirect was refused, not followed and then failed.
  EXPECT_EQ(server_.hits("/file"), 0);
}

TEST_F(HttpClientTest, PlainHttpAddressIsNeverFetched) {
  // The address is refused before connecting, so the server records no hit.
  auto r = get("http://127.0.0.1:" + std::to_string(server_.port()) + "/file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::send);
  EXPECT_EQ(server_.hits("/file"), 0);
}

TEST_F(HttpClientTest, SlowAnswerTimesOut) {
  // The server waits 20 s before answering, and the 1.5 s total time-out ends the wait first. It
  // is a send error because no headers arrived, and the 15 s bound leaves room for slow machines.
  server_.route("/slow", Reply{200, "late", {}, std::chrono::seconds(20)});
  auto start = std::chrono::steady_clock::now();
  auto r = get(server_.url("/slow"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::send);
  EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(HttpClientTest, OversizedBodyIsABodyError) {
  // One byte over the cap. Both routes must fail with the same text, and exactly 1 << 20 bytes
  // must pass because on_body refuses only when the total would exceed the cap.
  const std::string big((1 << 20) + 1, 'x');
  server_.route("/big", Reply{200, big});
  server_.route("/big-unsized", Reply{200, big, {}, {}, true});
  server_.route("/exact", Reply{200, std::string(1 << 20, 'y'), {}, {}, true});
  for (const char* path : {"/big", "/big-unsized"}) {
    auto r = get(server_.url(path));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, ErrorKind::body) << path;
    EXPECT_EQ(r.error().text, "response body is larger than 1048576 bytes") << path;
  }
  auto exact = get(server_.url("/exact"));
  ASSERT_TRUE(exact) << exact.error().text;
  EXPECT_EQ(exact->body.size(), size_t{1} << 20);
}

TEST_F(HttpClientTest, UntrustedCertificateIsRefused) {
  server_.route("/file", Reply{200, "hello"});
  auto s = client_settings();
  // Without the server's CA the handshake fails before any request is sent, hence a send error and
  // no hit.
  s.ca_file = saved_.ca_file;  // the system's store does not know the test certificate
  set_client_settings(s);
  auto r = get(server_.url("/file"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::send);
  EXPECT_EQ(server_.hits("/file"), 0);
}

// A null scheme marks an expected parse error, with the third field holding the error text. ftp
// parses because any scheme is accepted, and user info and port are not part of the host.
TEST(HttpUrlTest, ParsesOnceAndReportsLowerCasedParts) {
  struct Case {
    const char* text;
    const char* scheme;  // nullptr: parse error expected
    const char* host_or_error;
  };
  const Case cases[] = {
      {"HTTPS://Downloads.Example.COM/x", "https", "downloads.example.com"},
      {"https://user:pw@host.example:8443/p", "https", "host.example"},
      {"ftp://files.example/a", "ftp", "files.example"},
      {"word", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"https://bad host/", nullptr, "Bad hostname"},
  };
  for (const Case& c : cases) {
    auto u = Url::parse(c.text);
    if (!c.scheme) {
      ASSERT_FALSE(u) << c.text;
      EXPECT_EQ(u.error(), c.host_or_error) << c.text;
      continue;
    }
    ASSERT_TRUE(u) << c.text << ": " << u.error();
    EXPECT_EQ(u->scheme(), c.scheme);
    EXPECT_EQ(u->host(), c.host_or_error);
  }
}

TEST(HttpStatusTextTest, CodeAndReason) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  // 499 is absent from the table, so only the number remains.
  EXPECT_EQ(status_text(499), "499");
}

// Our end of the connection, found by its peer (the server's port) while the server waits.
TEST_F(HttpClientTest, ConnectionIsClosedOnExec) {
  // The 500 ms delay keeps the connection open while the loop below scans, which takes at most 40
  // × 10 ms.
  server_.route("/slow", Reply{200, "late", {}, std::chrono::milliseconds(500)});
  auto fetched = std::async(std::launch::async, [&] { return get(server_.url("/slow")); });
  std::optional<int> flags;
  for (int tries = 0; tries < 40 && !flags; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Descriptors that are not sockets, including the one opened to read this directory, fail
    // getpeername and are skipped.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      int fd = std::stoi(e.path().filename());
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
      if (ntohs(peer.sin_port) == server_.port()) flags = fcntl(fd, F_GETFD);
    }
  }
  // Waiting for the transfer before the checks lets it finish whatever the scan found.
  ASSERT_TRUE(fetched.get());
  ASSERT_TRUE(flags) << "no connection to the server was seen";
  // open_socket asks for SOCK_CLOEXEC on every socket it creates.
  EXPECT_TRUE(*flags & FD_CLOEXEC);
}

}  // namespace
}  // namespace quillery::platform::http
