/*
 * Tests the download gate and the digest helper with hosts fixed in process through ScopedHosts,
 * so no environment setting changes the expected answers. A table pairs each address with either
 * the completed address or the exact error text that check_download_url must give. A second test
 * gives a host setting that carries a port.
 */
#include "update/download.h"

#include <gtest/gtest.h>

#include "testing/download_fixture.h"
#include "update/hosts.h"

namespace quillery::update {
namespace {

using testing::ScopedHosts;

TEST(CheckDownloadUrlTest, GateTable) {
  // With this override, "/" addresses are completed with downloads.example.test, and only these
  // three names pass the host check.
  ScopedHosts hosts_in_force(Hosts{"downloads.example.test", "companion.example.test", "code.example.test"});
  struct Case {
    const char* address;
    const char* answer_or_error;
    bool ok;
  };
  // The refused cases cover a wrong scheme, a listed name used as a subdomain or as a prefix of
  // another host, a listed name placed in the user part, and unparsable text. The last case shows
  // a percent-encoded 0xFF in the host arriving in the error as the UTF-8 replacement character.
  const Case cases[] = {
      {"/downloads/mnemora-tray.tar.gz", "https://downloads.example.test/downloads/mnemora-tray.tar.gz", true},
      {"https://companion.example.test/m", "https://companion.example.test/m", true},
      {"https://code.example.test/r/a.tgz", "https://code.example.test/r/a.tgz", true},
      // The answer is the address as given, not the parser's normalised form.
      {"HTTPS://DOWNLOADS.Example.TEST/x", "HTTPS://DOWNLOADS.Example.TEST/x", true},
      // A port or user part plays no part in the host check.
      {"https://user:pw@code.example.test:8443/a", "https://user:pw@code.example.test:8443/a", true},
      {"http://downloads.example.test/x", "Only HTTPS downloads allowed, got: http", false},
      {"ftp://downloads.example.test/x", "Only HTTPS downloads allowed, got: ftp", false},
      {"https://evil.downloads.example.test/x", "Untrusted download host: evil.downloads.example.test", false},
      {"https://companion.example.test.evil.test/", "Untrusted download host: companion.example.test.evil.test",
       false},
      {"https://downloads.example.test@evil.test/", "Untrusted download host: evil.test", false},
      {"mnemora", "Invalid URL: relative URL without a base", false},
      {"", "Invalid URL: relative URL without a base", false},
      {"https://bad host/", "Invalid URL: Bad hostname", false},
      {"https://%FF.example/", "Untrusted download host: \xEF\xBF\xBD.example", false},
  };
  for (const Case& c : cases) {
    auto r = check_download_url(c.address);
    if (c.ok) {
      // ASSERT stops at the first failing case and prints its address with the error.
      ASSERT_TRUE(r) << c.address << ": " << r.error();
      EXPECT_EQ(*r, c.answer_or_error);
    } else {
      ASSERT_FALSE(r) << c.address;
      EXPECT_EQ(r.error(), c.answer_or_error);
    }
  }
}

TEST(CheckDownloadUrlTest, HostSettingWithPortComparesTheHostName) {
  // Completion keeps the port, while host_name strips it before comparing. That is why a different
  // port on the same host still passes.
  ScopedHosts hosts_in_force(Hosts{"127.0.0.1:8443", "companion.example.test", "code.example.test"});
  EXPECT_EQ(check_download_url("/a").value(), "https://127.0.0.1:8443/a");
  EXPECT_TRUE(check_download_url("https://127.0.0.1:9999/a"));
}

TEST(Sha256Test, LowerCaseHex) {
  // The standard SHA-256 vector for "abc", checking lower-case digits with the high nibble first.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quillery::update
