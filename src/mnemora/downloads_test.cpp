/*
 * Exercises the engine install against the fixture's local server and a temporary home. It covers
 * the file written and its mode, each way a download can be refused, the executable left untouched
 * on failure, concurrent installs, the manifest reader, and how download_engine handles the
 * settings flag. Each install goes through update_cli_binary or download_engine, as the
 * application would.
 */
#include "mnemora/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/download_fixture.h"
#include "update/download.h"
#include "settings/load.h"
#include "settings/settings.h"

namespace quillery::mnemora {
namespace {

using testing::DownloadFixture;
using testing::Reply;
namespace fs = std::filesystem;

// Paths follow install_binary_from_url's layout under the fixture's home directory.
class EngineInstallTest : public DownloadFixture {
 protected:
  std::string bin() const { return home_ + "/.local/bin"; }
  std::string engine() const { return bin() + "/mnemora"; }
  // The engine stand-in notes how "doctor --fix" was run.
  std::string engine_script() const { return "#!/bin/sh\necho \"$@\" > \"" + home_ + "/doctor-args\"\n"; }
  // Listing the bin folder after each install shows whether a temporary file from the replace was
  // left behind.
  std::vector<std::string> bin_entries() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(bin())) out.push_back(e.path().filename());
    return out;
  }
};

TEST_F(EngineInstallTest, InstallsIntoMissingBinFolderAndRunsDoctor) {
  const std::string body = engine_script();
  server_.route("/dl/mnemora", Reply{200, body});
  auto r = update_cli_binary(server_.url("/dl/mnemora"), update::sha256_hex(body));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "CLI updated successfully");
  EXPECT_EQ(read(engine()), body);
  struct stat st;
  ASSERT_EQ(::stat(engine().c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so the check ignores
  // the file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(bin_entries(), std::vector<std::string>{"mnemora"});  // no temporary file remains
  EXPECT_EQ(read(home_ + "/doctor-args"), "doctor --fix\n");
}

TEST_F(EngineInstallTest, FailuresLeaveTheInstalledEngineUntouched) {
  const std::string good = engine_script();
  server_.route("/dl/mnemora", Reply{200, good});
  server_.route("/dl/missing", Reply{404, "nope"});
  server_.route("/dl/to-http", Reply{302, "", {{"Location", "http://" + server_.authority() + "/dl/mnemora"}}});
  server_.route("/dl/slow", Reply{200, good, {}, std::chrono::seconds(20)});
  server_.route("/dl/huge", Reply{200, std::string((1 << 20) + 10, 'x')});
  const std::string digest = update::sha256_hex(good);
  // The upper-case digest is the same hex in other letters. It still fails because the comparison
  // is by exact text, as the expected message shows it set against the lower-case digest that
  // sha256_hex computes.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string url;
    std::optional<std::string> sha256;
    std::string error_prefix;
  };
  // Each case names the start of the expected error. The slow route answers only after 20 seconds,
  // so the client must give up sooner with a download error, and a body just over 1 MiB is refused
  // while it is read.
  const Case cases[] = {
      {server_.url("/dl/mnemora"), std::nullopt, std::string(kMissingDigest)},
      {server_.url("/dl/mnemora"), upper, "SHA256 mismatch: expected " + upper + ", got " + digest},
      {server_.url("/dl/mnemora"), std::string(64, '0'), "SHA256 mismatch: expected " + std::string(64, '0')},
      {server_.url("/dl/missing"), digest, "Download failed: HTTP 404 Not Found"},
      {server_.url("/dl/to-http"), digest, "Download failed: redirect to a non-HTTPS address refused"},
      {server_.url("/dl/slow"), digest, "Download failed: "},
      {server_.url("/dl/huge"), digest, "Failed to read response: response body is larger than"},
      {"http://" + server_.authority() + "/dl/mnemora", digest, "Only HTTPS downloads allowed, got: http"},
      {"https://elsewhere.example.test/dl/mnemora", digest, "Untrusted download host: elsewhere.example.test"},
  };
  // A known old engine is in place before every case, so any partial write or replacement would
  // show.
  fs::create_directories(bin());
  write(engine(), "old engine");
  for (const Case& c : cases) {
    auto r = update_cli_binary(c.url, c.sha256);
    ASSERT_FALSE(r) << c.url;
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    EXPECT_EQ(read(engine()), "old engine") << c.url;
    EXPECT_EQ(bin_entries(), std::vector<std::string>{"mnemora"});
  }
  // No case got as far as running the doctor.
  EXPECT_FALSE(fs::exists(home_ + "/doctor-args"));
}

TEST_F(EngineInstallTest, MissingDigestFailsBeforeAnyRequest) {
  server_.route("/dl/mnemora", Reply{200, "x"});
  auto r = install_binary_from_url(server_.url("/dl/mnemora"), std::nullopt);
  ASSERT_FALSE(r);
  // The digest check precedes any network access and any creation of the bin folder.
  EXPECT_EQ(server_.hits("/dl/mnemora"), 0);
  EXPECT_FALSE(fs::exists(bin()));
}

TEST_F(EngineInstallTest, ConcurrentInstallsNeverMixTheirFiles) {
  // Large bodies make an interleaved write visible as a mixed file.
  const std::string a = "#!/bin/sh\n#" + std::string(300000, 'a') + "\n";
  const std::string b = "#!/bin/sh\n#" + std::string(300000, 'b') + "\n";
  server_.route("/dl/a", Reply{200, a});
  server_.route("/dl/b", Reply{200, b});
  // Several rounds give the two threads more chances to interleave their replacements.
  for (int round = 0; round < 3; ++round) {
    Result<std::string> ra, rb;
    std::thread ta([&] { ra = update_cli_binary(server_.url("/dl/a"), update::sha256_hex(a)); });
    std::thread tb([&] { rb = update_cli_binary(server_.url("/dl/b"), update::sha256_hex(b)); });
    ta.join();
    tb.join();
    ASSERT_TRUE(ra) << ra.error();
    ASSERT_TRUE(rb) << rb.error();
    std::string now = read(engine());
    // Whichever swap ran last wins, but the file must be exactly one of the two bodies.
    EXPECT_TRUE(now == a || now == b);
    EXPECT_EQ(bin_entries(), std::vector<std::string>{"mnemora"});
  }
}

TEST_F(EngineInstallTest, DownloadEngineInstallsFromManifestThenClearsTheFlag) {
  settings::Settings pending;
  pending.engine_install_pending = true;
  pending.onboarding_completed = true;
  ASSERT_TRUE(settings::save_settings(pending));
  const std::string body = engine_script();
  server_.route("/dl/mnemora", Reply{200, body});
  // The manifest's url is only a path, and it still reaches the test server's route.
  server_.route("/downloads/mnemora/latest.json",
                Reply{200, R"({"version":"1.4.0","url":"/dl/mnemora","sha256":")" + update::sha256_hex(body) + "\"}"});
  auto r = download_engine();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Engine installed successfully");
  EXPECT_EQ(read(engine()), body);
  settings::Settings after = settings::load_settings();
  EXPECT_FALSE(after.engine_install_pending);
  // onboarding_completed survives because only engine_install_pending is changed in the loaded
  // settings.
  EXPECT_TRUE(after.onboarding_completed);

  // A failed save is the answer; the new engine stays. (A folder in the file's place cannot be
  // replaced by a rename, whoever runs the test.)
  fs::remove(settings::get_settings_path());
  // A folder at the settings path makes the save fail. The engine is removed first, so the check
  // afterwards sees a fresh install.
  fs::create_directories(settings::get_settings_path() + "/blocker");
  fs::remove(engine());
  auto save_failed = download_engine();
  ASSERT_FALSE(save_failed);
  // The save error carries the operating system's error text.
  EXPECT_NE(save_failed.error().find("(os error"), std::string::npos) << save_failed.error();
  EXPECT_EQ(read(engine()), body);
}

TEST_F(EngineInstallTest, DownloadEngineFailuresDoNotTouchTheSettings) {
  settings::Settings pending;
  pending.engine_install_pending = true;
  ASSERT_TRUE(settings::save_settings(pending));
  const std::string before = read(settings::get_settings_path());

  server_.route("/downloads/mnemora/latest.json", Reply{404, ""});
  auto missing = download_engine();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to fetch engine manifest: HTTP 404 Not Found");

  // A manifest without sha256 still parses, and the install then refuses it with kMissingDigest.
  // The message has no prefix because download_engine passes the install's error on as it is.
  server_.route("/downloads/mnemora/latest.json", Reply{200, R"({"version":"1","url":"/dl/mnemora"})"});
  auto no_digest = download_engine();
  ASSERT_FALSE(no_digest);
  EXPECT_EQ(no_digest.error(), kMissingDigest);
  // Neither failure reached the settings save, so the file is byte for byte as before.
  EXPECT_EQ(read(settings::get_settings_path()), before);
}

TEST_F(EngineInstallTest, EngineManifestReading) {
  struct Case {
    const char* body;
    const char* json_or_error;
  };
  // Read manifests are compared in to_json's form, which drops unknown members and fixes the key
  // order whatever order the body used.
  const Case cases[] = {
      {R"({"version":"1.2.0","url":"https://x/m","sha256":"ab","extra":[1]})",
       R"({"version":"1.2.0","url":"https://x/m","sha256":"ab"})"},
      {R"({"url":"https://x/m","version":"1.2.0","sha256":null})",
       R"({"version":"1.2.0","url":"https://x/m","sha256":null})"},
      {R"({"version":"1.2.0"})", "Failed to parse engine manifest: missing field `url`"},
      {R"({"version":"1","url":"a","version":"2"})", "Failed to parse engine manifest: duplicate field `version`"},
      {R"({"version":1,"url":"a"})", "Failed to parse engine manifest: invalid type: integer `1`, expected a string"},
      {R"(["version"])", "Failed to parse engine manifest: invalid type: sequence, expected a map"},
  };
  for (const Case& c : cases) {
    server_.route("/downloads/mnemora/latest.json", Reply{200, c.body});
    auto r = get_engine_manifest();
    // A leading brace marks an expected manifest, and anything else is the expected error.
    if (c.json_or_error[0] == '{') {
      ASSERT_TRUE(r) << c.body << ": " << r.error();
      EXPECT_EQ(nlohmann::ordered_json(*r).dump(), c.json_or_error);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.json_or_error);
    }
  }
  // Text that is not JSON fails in the reader itself, with its own message after the common
  // prefix.
  server_.route("/downloads/mnemora/latest.json", Reply{200, "not json"});
  auto bad = get_engine_manifest();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to parse engine manifest: parse error")) << bad.error();
}

}  // namespace
}  // namespace quillery::mnemora
