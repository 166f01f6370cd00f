/*
 * Checks how the ecosystem manifest is condensed, using fixed bodies, then checks the fetch
 * against the fixture's server and the failure message for each kind.
 */
#include "mnemora/ecosystem.h"

#include <gtest/gtest.h>

#include "testing/download_fixture.h"

namespace quillery::mnemora {
namespace {

using testing::DownloadFixture;
using testing::Reply;

TEST(EcosystemManifestTest, CondensesTheManifest) {
  struct Case {
    const char* name;
    const char* current;
    const char* body;
    const char* json_or_error;
  };
  // The first case shows that the update flags follow the apps entries, not the version: the
  // versions are equal and available is false, yet all three flags are true. The unknown members
  // are left out. An empty current version differs from any manifest version, so available is
  // true.
  const Case cases[] = {
      {"same version, flags still follow apps", "2.4.0",
       R"({"version":"2.4.0","notes":"Fixes","apps":{
           "mnemora":{"url":"/downloads/mnemora","sha256":"aa","signature":"s"},
           "mnemora-tray":{"url":"/downloads/tray.tgz","sha256":null},
           "quillery":{"url":"/downloads/quillery.tgz"},
           "other":{"url":"x","extra":1}},"published":"today"})",
       R"({"available":false,"current_version":"2.4.0","latest_version":"2.4.0","notes":"Fixes",)"
       R"("has_cli_update":true,"has_tray_update":true,"has_quillery_update":true,"cli_url":"/downloads/mnemora",)"
       R"("cli_sha256":"aa","tray_url":"/downloads/tray.tgz","tray_sha256":null})"},
      {"older manifest counts, no tray entry", "2.4.0", R"({"version":"2.3.9","apps":{"mnemora":{"url":"u"}}})",
       R"({"available":true,"current_version":"2.4.0","latest_version":"2.3.9","notes":null,)"
       R"("has_cli_update":true,"has_tray_update":false,"has_quillery_update":false,"cli_url":"u",)"
       R"("cli_sha256":null,"tray_url":null,"tray_sha256":null})"},
      {"no configured version", "", R"({"version":"2.4.0","notes":null,"apps":{}})",
       R"({"available":true,"current_version":"","latest_version":"2.4.0","notes":null,)"
       R"("has_cli_update":false,"has_tray_update":false,"has_quillery_update":false,"cli_url":null,)"
       R"("cli_sha256":null,"tray_url":null,"tray_sha256":null})"},
      {"entry of another key without url", "2.4.0", R"({"version":"2.5.0","apps":{"other":{"sha256":"x"}}})",
       "missing field `url`"},
      {"no apps", "2.4.0", R"({"version":"2.5.0"})", "missing field `apps`"},
      {"key twice", "2.4.0", R"({"version":"2.5.0","apps":{"mnemora":{"url":"a","url":"b"}}})",
       "duplicate field `url`"},
      {"apps not an object", "2.4.0", R"({"version":"2.5.0","apps":[]})", "invalid type: sequence, expected a map"},
  };
  // A leading brace marks an expected record, compared as JSON text in to_json's order. Anything
  // else is the exact reader error, without the prefix that check_ecosystem_update adds.
  for (const Case& c : cases) {
    auto r = parse_ecosystem_manifest(c.body, c.current);
    if (c.json_or_error[0] == '{') {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(nlohmann::ordered_json(*r).dump(), c.json_or_error) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.json_or_error) << c.name;
    }
  }
}

class EcosystemFetchTest : public DownloadFixture {};

// Each new route replaces the previous reply, so one server walks through success, an HTTP status,
// a validation failure and a timeout.
TEST_F(EcosystemFetchTest, FetchesFromTheMakerHostAndNamesEachFailure) {
  server_.route("/downloads/latest.json", Reply{200, R"({"version":"2.5.0","apps":{"quillery":{"url":"/q"}}})"});
  auto ok = check_ecosystem_update("2.4.0");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->available);
  EXPECT_TRUE(ok->has_quillery_update);

  server_.route("/downloads/latest.json", Reply{503, "busy"});
  // A non-success status becomes a fetch failure with the status code and reason after "HTTP ".
  EXPECT_EQ(check_ecosystem_update("2.4.0").error(), "Failed to fetch manifest: HTTP 503 Service Unavailable");

  server_.route("/downloads/latest.json", Reply{200, R"({"version":"2.5.0"})"});
  // A body that fails validation keeps the reader's message behind the parse prefix.
  EXPECT_EQ(check_ecosystem_update("2.4.0").error(), "Failed to parse manifest: missing field `apps`");

  // A reply held back 20 seconds must first fail as a fetch error, so the client gives up sooner.
  server_.route("/downloads/latest.json", Reply{200, "x", {}, std::chrono::seconds(20)});
  auto slow = check_ecosystem_update("2.4.0");
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().starts_with("Failed to fetch manifest: ")) << slow.error();
}

}  // namespace
}  // namespace quillery::mnemora
