/*
 * Tests the tray commands against a temporary home folder, a separate system applications folder
 * and the local download server that DownloadFixture supplies. Bundles and archives are built with
 * a shell-script executable that writes its version into a marker file, so a launch is observed by
 * polling that file. A fake tray process, named after this test's pid, lets status, install and
 * signal see a running tray through pgrep and pkill, and the fixture's destructor kills it so no
 * process outlives a test. Each test checks both the returned value or error text and what is left
 * on disk afterwards.
 */
#include "mnemora/tray.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "testing/download_fixture.h"
#include "update/download.h"
#include "testing/tar_builder.h"
#include "mnemora/downloads.h"

namespace quillery::mnemora {
namespace {

using testing::DownloadFixture;
using testing::make_tar;
using testing::ScopedEnv;
using testing::ScopedHosts;
using testing::Reply;
using testing::TarEntry;
namespace fs = std::filesystem;

// The version has spaces around it and an XML comment sits between the key and its string, so
// every status or version check also covers skipping the comment and trimming: plist("1.0.0") must
// read back as "1.0.0".
std::string plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleName</key>\n  <string>MnemoraTray</string>\n"
         "  <key>CFBundleShortVersionString</key>\n  <!-- set by the build -->\n  <string> " +
         version + " </string>\n</dict>\n</plist>\n";
}

// Polls `done` every 50 ms, at most 200 times (about ten seconds), and returns whether it became
// true; used for effects of processes that run on their own, such as a launched script writing its
// marker.
template <class F>
bool wait_until(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class TrayTest : public DownloadFixture {
 protected:
  // A process name of this test's own, so that runs side by side never see each other's tray.
  TrayTest() : where_{home_, root_ + "/system-apps", "qtray" + std::to_string(::getpid() % 1000000)} {}
  // Kills a fake tray still running after a failed assertion, so no test leaves a process behind.
  ~TrayTest() override { stop_fake_tray(); }

  // The bundle that install writes and that status and signal look at first.
  std::string home_bundle() const { return home_ + "/Applications/MnemoraTray.app"; }
  // Every launcher script writes its version here, so the file's content tells which bundle was
  // started.
  std::string marker() const { return root_ + "/launched"; }

  // Notes that it was started.
  std::string launcher_script(const std::string& version) const {
    // echo adds a newline, so the script for "3.1.0" leaves "3.1.0\n", which is the text the waits
    // compare against.
    return "#!/bin/sh\necho " + version + " > '" + marker() + "'\n";
  }

  // A bundle whose executable notes that it was started.
  void make_bundle(const std::string& at, const std::string& version) {
    write(at + "/Contents/Info.plist", plist(version));
    write(at + "/Contents/MacOS/MnemoraTray", launcher_script(version));
    // Without the execute bit the launcher could not start, and the marker waits would only time
    // out.
    fs::permissions(at + "/Contents/MacOS/MnemoraTray", fs::perms(0755));
  }

  // A whole bundle under `prefix`: with "pkg/inner/" it lies two folders deep, so the install has
  // to search for it; the executable's 0755 survives the extraction's masking.
  std::string bundle_archive(const std::string& prefix, const std::string& version) {
    return make_tar({
        {prefix + "MnemoraTray.app/", "", TarEntry::dir, 0755},
        {prefix + "MnemoraTray.app/Contents/Info.plist", plist(version)},
        {prefix + "MnemoraTray.app/Contents/MacOS/MnemoraTray",
         launcher_script(version), TarEntry::file, 0755},
    });
  }

  // A running tray, as pgrep and pkill see it.
  void start_fake_tray() {
    // The script's file name is the process name, which is what pgrep and pkill match.
    const std::string exe = root_ + "/fake/" + where_.process_name;
    write(exe, "#!/bin/sh\nwhile :; do sleep 0.1; done\n");
    fs::permissions(exe, fs::perms(0755));
    // The child runs the script in place of itself; 127 marks an exec that failed.
    fake_pid_ = ::fork();
    if (fake_pid_ == 0) {
      ::execl(exe.c_str(), exe.c_str(), nullptr);
      ::_exit(127);
    }
    // Waits until status reports it running, so later steps do not race the start.
    ASSERT_TRUE(wait_until([&] { return get_tray_status(where_).running; }));
  }
  bool fake_tray_ended() {
    // True once the child has been reaped; WNOHANG keeps each poll from blocking, and a pid of 0
    // or less counts as already ended.
    return wait_until([&] { return fake_pid_ <= 0 || ::waitpid(fake_pid_, nullptr, WNOHANG) == fake_pid_; });
  }
  void stop_fake_tray() {
    // A tray already reaped is marked -1, so it is neither killed nor waited on again.
    if (fake_pid_ > 0) {
      ::kill(fake_pid_, SIGKILL);
      ::waitpid(fake_pid_, nullptr, 0);
      fake_pid_ = -1;
    }
  }

  std::string serve(const std::string& path, const std::string& body) {
    server_.route(path, Reply{200, body});
    return server_.url(path);
  }

  // directory_iterator's order is unspecified; callers compare only against an empty list or a
  // single name, so order never matters.
  std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
  }

  // Built from the fixture's folders and passed to every command, so no test touches the real user
  // folders or a real tray.
  TraySetup where_;
  // -1 when no fake tray runs; a positive value is a child still to kill and reap.
  pid_t fake_pid_ = -1;
};

// Status with nothing, then a system bundle only, then both (the home one wins), then a home plist
// without the version key, which still counts as installed but gives no version.
TEST_F(TrayTest, StatusPrefersTheHomeBundle) {
  // The JSON keeps the field order and writes an absent version as null.
  EXPECT_EQ(nlohmann::ordered_json(get_tray_status(where_)).dump(),
            R"({"installed":false,"running":false,"version":null})");
  make_bundle(where_.system_applications + "/MnemoraTray.app", "1.0.0");
  EXPECT_EQ(get_tray_status(where_).version, "1.0.0");
  make_bundle(home_bundle(), "2.0.0");
  EXPECT_EQ(nlohmann::ordered_json(get_tray_status(where_)).dump(),
            R"({"installed":true,"running":false,"version":"2.0.0"})");
  write(home_bundle() + "/Contents/Info.plist", "<plist><dict><key>CFBundleName</key><string>x</string></dict></plist>");
  auto no_version = get_tray_status(where_);
  EXPECT_TRUE(no_version.installed);
  EXPECT_EQ(no_version.version, std::nullopt);
}

// Install over a running tray: the process must end, the new bundle must replace the old with mode
// 0755, be launched, and leave no stray entries.
TEST_F(TrayTest, InstallsBundleFoundTwoFoldersDeepOverTheRunningOne) {
  make_bundle(home_bundle(), "1.0.0");
  start_fake_tray();
  const std::string archive = bundle_archive("pkg/inner/", "3.1.0");
  auto r = install_tray_app(serve("/tray.tgz", archive), update::sha256_hex(archive), where_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Tray app installed successfully");
  EXPECT_TRUE(fake_tray_ended());  // the running copy was stopped before the swap
  // fake_tray_ended already reaped the child, so the destructor must not wait on it again.
  fake_pid_ = -1;
  EXPECT_EQ(get_tray_status(where_).version, "3.1.0");
  struct stat st;
  ASSERT_EQ(::stat((home_bundle() + "/Contents/MacOS/MnemoraTray").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Only the 3.1.0 script writes this text, so it proves the new bundle was started.
  ASSERT_TRUE(wait_until([&] { return read(marker()) == "3.1.0\n"; }));
  EXPECT_EQ(names_in(home_ + "/Applications"), std::vector<std::string>{"MnemoraTray.app"});
  EXPECT_TRUE(names_in(tmp_).empty());  // the work folder is gone
}

// Install always targets the home folder and leaves the system bundle at its old version.
TEST_F(TrayTest, InstallGoesToHomeEvenWhenTheSystemHasOne) {
  make_bundle(where_.system_applications + "/MnemoraTray.app", "1.0.0");
  const std::string archive = bundle_archive("", "2.0.0");
  ASSERT_TRUE(install_tray_app(serve("/tray.tgz", archive), update::sha256_hex(archive), where_));
  EXPECT_EQ(read_bundle_short_version(home_bundle()), "2.0.0");
  EXPECT_EQ(read_bundle_short_version(where_.system_applications + "/MnemoraTray.app"), "1.0.0");
}

// Every bad archive must fail with its error prefix while the home bundle stays at 1.0.0, nothing
// appears outside, and no work folder or extra entry is left.
TEST_F(TrayTest, FailedInstallsLeaveTheOldBundleWorking) {
  make_bundle(home_bundle(), "1.0.0");
  const std::string outside = root_ + "/outside";
  fs::create_directories(outside);
  const std::string payload = "#!/bin/sh\n";
  struct Case {
    const char* name;
    std::string archive;
    std::string error_prefix;
  };
  std::vector<Case> cases = {
      {"no bundle", make_tar({{"pkg/README", "hi"}, {"pkg/Other.app/Contents/Info.plist", plist("9")}}),
       "MnemoraTray.app not found in archive"},
      {"plain tar", make_tar({{"MnemoraTray.app/Contents/Info.plist", plist("9")}}, false),
       "Failed to extract archive: invalid gzip header"},
      {"not an archive", std::string("\x1f\x8b") + "garbage that is not deflate", "Failed to extract archive: "},
      {"dot-dot", make_tar({{"MnemoraTray.app/Contents/Info.plist", plist("9")}, {"../../outside/dotdot", payload}}),
       "Failed to extract archive: entry outside the extraction folder"},
      {"absolute", make_tar({{outside + "/absolute", payload}}),
       "Failed to extract archive: entry outside the extraction folder"},
      {"through a link",
       make_tar({{"MnemoraTray.app/", "", TarEntry::dir, 0755},
                 {"MnemoraTray.app/out", outside, TarEntry::symlink, 0777},
                 {"MnemoraTray.app/out/through-link", payload}}),
       "Failed to extract archive: "},
      {"hard link out", make_tar({{"MnemoraTray.app/h", "../../outside/x", TarEntry::hardlink}}),
       "Failed to extract archive: entry outside the extraction folder"},
  };
  for (const Case& c : cases) {
    // Each archive is served with its own correct digest, so the failure comes from the archive's
    // content, not from the checksum.
    auto r = install_tray_app(serve("/t.tgz", c.archive), update::sha256_hex(c.archive), where_);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << c.name << ": " << r.error();
    EXPECT_EQ(read_bundle_short_version(home_bundle()), "1.0.0") << c.name;
    EXPECT_TRUE(names_in(outside).empty()) << c.name;
    EXPECT_TRUE(names_in(tmp_).empty()) << c.name;
    EXPECT_EQ(names_in(home_ + "/Applications"), std::vector<std::string>{"MnemoraTray.app"}) << c.name;
  }

  const std::string good = bundle_archive("", "2.0.0");
  const std::string url = serve("/good.tgz", good);
  // With no digest given, the install refuses even a good archive.
  auto no_digest = install_tray_app(url, std::nullopt, where_);
  ASSERT_FALSE(no_digest);
  EXPECT_EQ(no_digest.error(), kMissingDigest);
  // Sixty-four 'f' characters make a digest of the right form but wrong value; the error names
  // both the expected and the computed hash.
  auto wrong = install_tray_app(url, std::string(64, 'f'), where_);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "SHA256 mismatch: expected " + std::string(64, 'f') + ", got " + update::sha256_hex(good));
  // A 404 must surface as a download error and, like the cases above, leave the old bundle alone.
  server_.route("/gone.tgz", Reply{404, ""});
  auto gone = install_tray_app(server_.url("/gone.tgz"), update::sha256_hex(good), where_);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Download failed: HTTP 404 Not Found");
  EXPECT_EQ(read_bundle_short_version(home_bundle()), "1.0.0");
}

// A cp on PATH that always exits 1 makes the copy into Applications fail after a good download and
// extraction; the old bundle must survive intact and alone.
TEST_F(TrayTest, FailedCopyLeavesTheOldBundleWorking) {
  make_bundle(home_bundle(), "1.0.0");
  write(root_ + "/fakebin/cp", "#!/bin/sh\nexit 1\n");
  fs::permissions(root_ + "/fakebin/cp", fs::perms(0755));
  ScopedEnv path("PATH", root_ + "/fakebin:" + std::string(::getenv("PATH")));
  const std::string archive = bundle_archive("", "2.0.0");
  auto r = install_tray_app(serve("/tray.tgz", archive), update::sha256_hex(archive), where_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to copy MnemoraTray.app to ~/Applications");
  EXPECT_EQ(read_bundle_short_version(home_bundle()), "1.0.0");
  EXPECT_EQ(names_in(home_ + "/Applications"), std::vector<std::string>{"MnemoraTray.app"});
}

// Set-id bits are dropped (04777 becomes 0755), writes by group and others are dropped (0666
// becomes 0644), the FIFO is not created, and "./a/./plain" lands at a/plain.
TEST_F(TrayTest, ExtractionSkipsSpecialFilesAndMasksModes) {
  const std::string dest = root_ + "/dest";
  fs::create_directories(dest);
  auto r = extract_tray_archive(make_tar({{"a/setuid", "x", TarEntry::file, 04777},
                                          {"a/shared", "y", TarEntry::file, 0666},
                                          {"a/pipe", "", TarEntry::fifo, 0644},
                                          {"./a/./plain", "z", TarEntry::file, 0640}}),
                                dest);
  ASSERT_TRUE(r) << r.error();
  struct stat st;
  ASSERT_EQ(::stat((dest + "/a/setuid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((dest + "/a/shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(read(dest + "/a/plain"), "z");
  // symlink_status does not follow links, so this checks that nothing of any kind exists at that
  // name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest + "/a/pipe")));
}

TEST_F(TrayTest, FindBundleSearchesDepthFirstWithoutFollowingLinks) {
  const std::string dir = root_ + "/search";
  fs::create_directories(dir + "/x/y/MnemoraTray.app/Contents");
  EXPECT_EQ(find_tray_app_bundle(dir), dir + "/x/y/MnemoraTray.app");

  const std::string linked = root_ + "/linked";
  fs::create_directories(linked + "/deep");
  fs::create_directory_symlink(linked, linked + "/deep/loop");       // would never end if followed
  // A link named MnemoraTray.app leading to a real bundle must not be found either, since links
  // are not followed at all.
  fs::create_directory_symlink(dir + "/x/y/MnemoraTray.app", linked + "/MnemoraTray.app");
  EXPECT_EQ(find_tray_app_bundle(linked), std::nullopt);
  // A folder that does not exist gives no bundle rather than an error.
  EXPECT_EQ(find_tray_app_bundle(root_ + "/missing"), std::nullopt);
}

// Three states in turn: not installed, only an empty signal file; installed and stopped, the home
// bundle is also launched; running, nothing is launched.
TEST_F(TrayTest, SignalWritesTheFileAndStartsAStoppedTray) {
  const std::string signal = home_ + "/.mnemora/update-requested";
  // Not installed: only the file.
  ASSERT_TRUE(signal_tray_update(where_));
  EXPECT_TRUE(fs::is_regular_file(signal));
  EXPECT_EQ(fs::file_size(signal), 0u);

  // Installed and stopped: started.
  make_bundle(home_bundle(), "1.0.0");
  make_bundle(where_.system_applications + "/MnemoraTray.app", "0.9.0");
  // Leftover content shows that the signal file is emptied, not only created.
  write(signal, "left over");
  ASSERT_TRUE(signal_tray_update(where_));
  EXPECT_EQ(fs::file_size(signal), 0u);
  ASSERT_TRUE(wait_until([&] { return read(marker()) == "1.0.0\n"; }));  // the home bundle, not the system one

  // Running: nothing started.
  fs::remove(marker());
  start_fake_tray();
  ASSERT_TRUE(signal_tray_update(where_));
  // There is nothing to poll for here, so a fixed wait gives a wrongly started bundle time to
  // write its marker.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(marker()));
}

// With no home folder, signalling fails with that text and status reports nothing installed; the
// process name matches no tray run by other tests.
TEST(TrayNoHomeTest, CommandsNeedAHomeFolder) {
  TraySetup nowhere{std::nullopt, "/nonexistent-system-apps", "qtray-none"};
  EXPECT_EQ(signal_tray_update(nowhere).error(), "Cannot determine home directory");
  EXPECT_FALSE(get_tray_status(nowhere).installed);
}

}  // namespace
}  // namespace quillery::mnemora
