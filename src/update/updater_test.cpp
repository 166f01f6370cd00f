/*
 * Tests minisign verification, version ordering, the round trip of the updater settings, and the
 * whole check and install flow against the local server of DownloadFixture. TestKey makes fresh
 * Ed25519 keys and writes public keys and signatures in minisign's layout, so verify_minisign runs
 * without the built-in key. UpdaterTest publishes a manifest and an archive on the server, then
 * looks at the installed file's content and mode and at the folder listing after each run.
 */
#include "update/updater.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/download_fixture.h"
#include "testing/tar_builder.h"

namespace quillery::update {
namespace {

using testing::DownloadFixture;
using testing::make_tar;
using testing::ScopedHosts;
using testing::Reply;
using testing::TarEntry;
namespace fs = std::filesystem;

std::string b64(std::string_view data) {
  // EVP_EncodeBlock writes 4 characters for each 3 bytes plus a NUL. For 5 bytes the buffer is
  // 4*(7/3)+1 = 9, the call returns 8, and the resize drops the NUL.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// A signing key of the tests' own, in minisign's formats.
class TestKey {
 public:
  // Each key gets a random 8-byte id.
  TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free), id_(8, '\0') {
    RAND_bytes(reinterpret_cast<unsigned char*>(id_.data()), 8);
  }
  // The int tag selects this constructor: a new key pair carrying another key's id, so a signature
  // gets past the id check and reaches the cryptography.
  TestKey(const TestKey& other_id_source, int) : TestKey() { id_ = other_id_source.id_; }

  std::string pubkey() const {
    std::string pk(32, '\0');
    size_t len = pk.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(pk.data()), &len);
    // "Ed", id and 32-byte key make the 42 decoded bytes that verify_minisign expects on the
    // second line; the whole file is then base64 again.
    return b64("untrusted comment: minisign public key: TEST\n" + b64("Ed" + id_ + pk) + "\n");
  }

  // prehashed selects "ED" with a BLAKE2b-512 digest. trusted is written into the file, while a
  // non-empty signed_trusted is what the global signature covers, which lets a test make them
  // differ.
  std::string sign(std::string_view data, bool prehashed = true, std::string trusted = "timestamp:1\tfile:q.tgz",
                   std::string signed_trusted = {}) const {
    std::string msg(data);
    if (prehashed) {
      unsigned char md[64];
      unsigned int len = 0;
      EVP_Digest(data.data(), data.size(), md, &len, EVP_blake2b512(), nullptr);
      msg.assign(reinterpret_cast<char*>(md), len);
    }
    std::string sig = raw_sign(msg);
    // The global signature covers the raw signature followed by the comment, in the order
    // verify_minisign checks.
    std::string global = raw_sign(sig + (signed_trusted.empty() ? trusted : signed_trusted));
    return b64("untrusted comment: signature from minisign secret key\n" + b64((prehashed ? "ED" : "Ed") + id_ + sig) +
               "\ntrusted comment: " + trusted + "\n" + b64(global) + "\n");
  }

 private:
  // One-shot Ed25519 signing with a null digest; the output is always 64 bytes.
  std::string raw_sign(std::string_view msg) const {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    return sig;
  }

  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_;
  std::string id_;
};

TEST(MinisignTest, VerifiesSignatureAndTrustedComment) {
  const TestKey key;
  const TestKey other;
  const TestKey same_id_other_key(key, 0);
  const std::string data = "archive bytes";
  struct Case {
    const char* name;
    std::string data, signature, pubkey;
    const char* error;  // nullptr: valid
  };
  // "same id, another key" gets past the id check and fails verification. "trusted comment
  // changed" writes "timestamp:2" but signs "timestamp:1". "not base64" has 3 characters, so the
  // length check fails first. "bad key" decodes, but its second line "y" is not valid base64.
  const Case cases[] = {
      {"prehashed", data, key.sign(data), key.pubkey(), nullptr},
      {"plain", data, key.sign(data, false), key.pubkey(), nullptr},
      {"tampered data", data + "!", key.sign(data), key.pubkey(), "The update's signature does not match"},
      {"another key", data, other.sign(data), key.pubkey(), "The update was signed with another key"},
      {"same id, another key", data, same_id_other_key.sign(data), key.pubkey(),
       "The update's signature does not match"},
      {"trusted comment changed", data, key.sign(data, true, "timestamp:2", "timestamp:1"), key.pubkey(),
       "The update's signature does not match its trusted comment"},
      {"not a signature", data, b64("hello\n"), key.pubkey(), "Invalid update signature: not a minisign signature"},
      {"not base64", data, "%%%", key.pubkey(), "Invalid update signature: invalid base64 length"},
      {"bad key", data, key.sign(data), b64("x\ny\n"), "Invalid update public key"},
  };
  for (const Case& c : cases) {
    auto r = verify_minisign(c.data, c.signature, c.pubkey);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

TEST(MinisignTest, BuiltInKeyIsAMinisignPublicKey) {
  const UpdaterConfig config = default_updater_config();
  // A public key text of 152 characters. A foreign signature reaching the id comparison shows the
  // whole key decodes.
  EXPECT_EQ(config.pubkey.size(), 152u);
  // It decodes as a key: a foreign signature is refused for its key id, not for its form.
  EXPECT_EQ(verify_minisign("x", TestKey().sign("x"), config.pubkey).error(), "The update was signed with another key");
}

TEST(UpdaterConfigTest, PluginSettingsCarryOneEndpointAndTheKey) {
  ScopedHosts hosts(Hosts{"downloads.example.test", "c.example.test", "g.example.test"});
  auto j = updater_plugin_settings();
  // The endpoint is built from the overridden download host.
  EXPECT_EQ(j["endpoints"].dump(), R"(["https://downloads.example.test/downloads/quillery/latest.json"])");
  EXPECT_EQ(j["pubkey"].get<std::string>().size(), 152u);
  // Dumping and parsing again checks that the settings read back unchanged.
  auto back = updater_config_from_json(nlohmann::ordered_json::parse(j.dump()));
  EXPECT_EQ(back.endpoints, default_updater_config().endpoints);
  EXPECT_EQ(back.pubkey, default_updater_config().pubkey);
}

TEST(VersionTest, ComparesSemanticVersions) {
  struct Case {
    const char *a, *b;
    int sign;
  };
  // "2.4.0-alpha" above "2.4.0-1" shows letters ranking above digits; "+build5" is ignored in the
  // comparison.
  const Case cases[] = {
      {"2.4.0", "2.4.0", 0},        {"2.5.0", "2.4.0", 1},        {"2.10.0", "2.9.9", 1},
      {"v2.4.1", "2.4.0", 1},       {"2.4.0-beta.1", "2.4.0", -1}, {"2.4.0-beta.2", "2.4.0-beta.10", -1},
      {"2.4.0-alpha", "2.4.0-1", 1}, {"2.4.0+build5", "2.4.0", 0}, {"1.0.0-rc.1", "1.0.0-rc.1.1", -1},
  };
  for (const Case& c : cases) {
    auto r = compare_versions(c.a, c.b);
    ASSERT_TRUE(r) << c.a << " " << c.b << ": " << r.error();
    EXPECT_EQ((*r > 0) - (*r < 0), c.sign) << c.a << " vs " << c.b;
  }
  // A version missing its patch number is refused, with the original text in the error.
  EXPECT_EQ(compare_versions("2.4", "2.4.0").error(), "Invalid version: 2.4");
  EXPECT_FALSE(compare_versions("latest", "2.4.0"));
}

class UpdaterTest : public DownloadFixture {
 protected:
  UpdaterTest() : exe_(root_ + "/app/quillery") {
    // The installed file starts as "old executable" with mode 0755 in root_/app.
    write(exe_, "old executable");
    fs::permissions(exe_, fs::perms(0755));
    config_ = default_updater_config();  // its endpoint is on the test server
    // Only the key is replaced, so signatures from key_ verify.
    config_.pubkey = key_.pubkey();
  }

  void publish(const std::string& version, const std::string& archive, const std::string& signature) {
    // The manifest's url is relative, so the gate completes it with maker_download_host.
    server_.route("/downloads/quillery/q.tgz", Reply{200, archive});
    nlohmann::ordered_json m = {{"version", version},
                                {"notes", "Faster search"},
                                {"date", "2026-12-01T00:00:00Z"},
                                {"platforms",
                                 {{updater_platform_key(),
                                   {{"url", "/downloads/quillery/q.tgz"}, {"signature", signature}}}}}};
    server_.route("/downloads/quillery/latest.json", Reply{200, m.dump()});
  }

  std::vector<std::string> app_folder() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(root_ + "/app")) out.push_back(e.path().filename());
    return out;
  }

  TestKey key_;
  std::string exe_;
  UpdaterConfig config_;
};

TEST_F(UpdaterTest, CheckReportsOnlyANewerVersion) {
  const std::string archive = make_tar({{"quillery", "new", TarEntry::file, 0755}});
  publish("2.5.0", archive, key_.sign(archive));
  auto newer = updater_check(config_, "2.4.0");
  ASSERT_TRUE(newer) << newer.error();
  EXPECT_EQ(newer->dump(),
            R"({"available":true,"currentVersion":"2.4.0","version":"2.5.0","date":"2026-12-01T00:00:00Z","body":"Faster search"})");
  // Equal and older current versions both give null.
  for (const char* current : {"2.5.0", "2.6.0"}) {
    auto none = updater_check(config_, current);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->is_null()) << current;
  }
  // There is only one endpoint, so its 404 is the failure that gets reported.
  server_.route("/downloads/quillery/latest.json", Reply{404, ""});
  EXPECT_EQ(updater_check(config_, "2.4.0").error(), "Could not fetch a valid update manifest: HTTP 404 Not Found");
  // An empty platforms map parses, but the check then fails because no url is given.
  server_.route("/downloads/quillery/latest.json", Reply{200, R"({"version":"9.0.0","platforms":{}})"});
  EXPECT_EQ(updater_check(config_, "2.4.0").error(),
            "The update manifest has no download for " + updater_platform_key());
}

TEST_F(UpdaterTest, InstallsTheVerifiedExecutableInPlace) {
  // README is skipped, and "./quillery" matches once the prefix is removed.
  const std::string archive = make_tar({{"README", "notes"}, {"./quillery", "new executable", TarEntry::file, 0700}});
  publish("2.5.0", archive, key_.sign(archive));
  auto r = updater_download_and_install(config_, "2.4.0", exe_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(read(exe_), "new executable");
  struct stat st;
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  // The mode is 0755 although the archive entry carries 0700.
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // the installed file's mode is kept
  // Only the executable remains in the folder after the swap.
  EXPECT_EQ(app_folder(), std::vector<std::string>{"quillery"});
}

TEST_F(UpdaterTest, AnyFailureLeavesTheInstalledExecutable) {
  const TestKey stranger;
  const std::string good = make_tar({{"quillery", "new executable", TarEntry::file, 0755}});
  const std::string empty = make_tar({{"other", "x"}});
  struct Case {
    const char* name;
    std::string version, archive, signature;
    std::string error;
  };
  const Case cases[] = {
      {"foreign key", "2.5.0", good, stranger.sign(good), "The update was signed with another key"},
      {"tampered archive", "2.5.0", good + std::string(512, '\0'), key_.sign(good),
       "The update's signature does not match"},
      {"no executable inside", "2.5.0", empty, key_.sign(empty), "Update archive holds no executable named quillery"},
      {"not newer", "2.4.0", good, key_.sign(good), "No update available"},
  };
  for (const Case& c : cases) {
    publish(c.version, c.archive, c.signature);
    auto r = updater_download_and_install(config_, "2.4.0", exe_);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(read(exe_), "old executable") << c.name;
    // After each failed install the folder still holds only the old file.
    EXPECT_EQ(app_folder(), std::vector<std::string>{"quillery"}) << c.name;
  }
  publish("2.5.0", good, key_.sign(good));
  // The manifest is valid, but the archive answers 404, so the download step fails.
  server_.route("/downloads/quillery/q.tgz", Reply{404, ""});
  EXPECT_EQ(updater_download_and_install(config_, "2.4.0", exe_).error(), "Download failed: HTTP 404 Not Found");
  EXPECT_EQ(read(exe_), "old executable");
}

}  // namespace
}  // namespace quillery::update
