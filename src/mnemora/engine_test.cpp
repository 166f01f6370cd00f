/*
 * Tests the engine wrappers against a fake engine: a shell script written into a temporary HOME
 * that logs each call's arguments and runs a per-command snippet taken from EngineScript. The
 * fixture points HOME, XDG_DATA_HOME and MNEMORA_HOME into a fresh temporary root and narrows PATH
 * so no other engine can be found; TearDown restores hosts, timeouts and PATH and removes the
 * root. Doctor parsing is tested without the fixture. Timeout tests shorten the limits to 500 ms
 * and make the script sleep. Skills updates show up in a separate log the script writes when its
 * first argument is "skills".
 */
#include "mnemora/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "companion/config.h"
#include "update/hosts.h"
#include "companion/skills.h"
#include "platform/fs.h"

namespace quillery::mnemora {

// Lets gtest print DoctorCheck values in failure messages as their JSON form.
std::ostream& operator<<(std::ostream& os, const DoctorCheck& c) { return os << nlohmann::ordered_json(c).dump(); }

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// What the fake engine does for each command; each is a piece of shell.
struct EngineScript {
  // Defaults: a version line giving "1.4.2", a doctor report with no checks, and init and section
  // runs that succeed silently.
  std::string version = "echo 'mnemora 1.4.2'";
  std::string doctor = "echo '{\"checks\":[]}'";
  std::string init = "exit 0";
  std::string section = "exit 0";
};

// A temporary HOME with the engine at ~/.local/bin/mnemora and the companion home beside it.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "quillery-engine-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so root is taken from tmpl only after it succeeded.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    home = root + "/home";
    companion = root + "/companion";
    stdfs::create_directories(home);
    stdfs::create_directories(companion);
    // An unset PATH is saved as empty so TearDown has a value to restore.
    saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    // The companion home sits outside HOME; the status tests expect config_path to be this
    // folder's config.yml.
    setenv("MNEMORA_HOME", companion.c_str(), 1);
    // No other engine may be found by name.
    setenv("PATH", "/usr/bin:/bin", 1);
    // Fixed hosts make the not-installed message name companion.test.
    update::set_hosts(update::Hosts{"downloads.test", "companion.test", "code.test"});
    // The limits live in static atomics that outlive each test, so they are reset to the defaults
    // here and again in TearDown.
    set_engine_timeouts({});
  }
  void TearDown() override {
    update::set_hosts(std::nullopt);
    set_engine_timeouts({});
    setenv("PATH", saved_path.c_str(), 1);
    // A skills update started by the test may still be running the fake engine.
    for (int i = 0; i < 500 && companion::skills_update_busy(); ++i) std::this_thread::sleep_for(20ms);
    stdfs::remove_all(root);
  }

  std::string engine_path() const { return home + "/.local/bin/mnemora"; }

  void install_engine(const EngineScript& s) {
    // The skills branch exits before the argument log is written, so args.log shows only the
    // commands the code under test ran directly. Each argument is printed in brackets so spaces
    // inside one argument stay visible, as in "[init][/tmp/x/My Brain][--json]".
    std::string text = "#!/bin/sh\n"
                       "case \"$1\" in skills) echo \"$*\" >> '" + root + "/skills.log'; exit 0;; esac\n"
                       "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> '" + root + "/args.log'\n"
                       "echo >> '" + root + "/args.log'\n"
                       "case \"$1\" in\n"
                       "  --version) " + s.version + " ;;\n"
                       "  doctor) " + s.doctor + " ;;\n"
                       "  init) " + s.init + " ;;\n"
                       "  journal|rolodex) " + s.section + " ;;\n"
                       "esac\n";
    stdfs::create_directories(home + "/.local/bin");
    // Rewriting the script for each case replaces the previous one; chmod then makes it
    // executable.
    ASSERT_TRUE(platform::write_file_atomic(engine_path(), text));
    ::chmod(engine_path().c_str(), 0755);
  }

  // The engine's side of "init": it writes config.yml naming the brain.
  std::string writes_config(const std::string& yaml) const {
    // The quoted heredoc delimiter stops the shell expanding "$" or "~" in the YAML, so "~/My
    // Brain" reaches the file as written.
    return "cat > '" + companion + "/config.yml' <<'EOF'\n" + yaml + "EOF\n";
  }

  std::string args_log() const { return platform::read_file(root + "/args.log").value_or(""); }
  std::string config_text() const { return platform::read_file(companion + "/config.yml").value_or(""); }

  // Polls every 20 ms until the deadline, then checks once more so a file that appears at the last
  // moment still counts.
  static bool wait_for_file(const std::string& p, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (platform::exists(p)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return platform::exists(p);
  }
  // The skills update may finish after the call returns, so its log is waited for up to 10 s.
  bool skills_update_ran() const { return wait_for_file(root + "/skills.log", 10s); }

  std::string root, home, companion, saved_path;
};

// Cases cover skipped malformed items, extra keys, leading white space, a checks value that is not
// an array, a top-level array, and trailing content, which voids the whole output.
TEST(DoctorChecks, ParseOutput) {
  struct Case {
    std::string output;
    std::vector<DoctorCheck> want;
  } cases[] = {
      {R"({"checks":[{"status":"ok","label":"Config"},{"status":"warn","label":"Skills","hint":"x"}]})",
       {{"ok", "Config"}, {"warn", "Skills"}}},
      {R"({"checks":[{"status":1,"label":"n"},{"status":"fail","label":"Brain"},"x",{"status":"ok"},
          {"label":"y"},{"status":"ok","label":null},{"status":"error","label":"Index"}]})",
       {{"fail", "Brain"}, {"error", "Index"}}},
      {"  {\"version\":2,\"checks\":[{\"status\":\"ok\",\"label\":\"A\"}]}\n", {{"ok", "A"}}},
      {R"({"checks":{}})", {}},
      {R"({"status":"ok"})", {}},
      {R"([{"status":"ok","label":"A"}])", {}},
      {R"({"checks":[{"status":"ok","label":"A"}]} {})", {}},
      {R"({"checks":[{"status":"ok","label":"A"}]} trailing)", {}},
      {"", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_doctor_checks(c.output), c.want) << c.output;
}

// Cases show empty output giving "" but a nonzero exit giving nullopt, and text on standard error
// being ignored.
TEST_F(EngineTest, VersionProbe) {
  struct Case {
    std::string script;
    std::optional<std::string> want;
  } cases[] = {
      {"echo 'mnemora 1.4.2'", "1.4.2"},
      {"printf 'mnemora version\\n  2.0.0-beta.1 \\n\\n'", "2.0.0-beta.1"},
      {"exit 0", ""},
      {"printf ' \\n\\t'", ""},
      {"printf 'mnemora\\302\\2403.1'", "3.1"},            // a no-break space separates words
      {"printf 'mnemora 1.\\377'", "1.\xEF\xBF\xBD"},      // invalid bytes become U+FFFD
      {"echo 'mnemora 1.4.2'; exit 1", std::nullopt},
      {"echo 'mnemora 1.4.2' >&2; exit 0", ""},            // standard error is not looked at
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    install_engine({.version = c.script});
    EXPECT_EQ(probe_cli_version(), c.want);
  }
  // With the script gone the engine cannot start, which also gives nullopt.
  stdfs::remove(engine_path());
  EXPECT_EQ(probe_cli_version(), std::nullopt);
}

TEST_F(EngineTest, StatusWithoutEngine) {
  // An empty config file still counts as existing; with no engine installed the version is null
  // and doctor stays empty.
  ASSERT_TRUE(platform::write_file_atomic(companion + "/config.yml", ""));
  auto st = get_mnemora_status();
  ASSERT_TRUE(st);
  nlohmann::ordered_json j = *st;
  EXPECT_EQ(j.dump(), R"({"config_exists":true,"cli_available":false,"cli_version":null,"config_path":")" +
                          companion + R"(/config.yml","doctor":[]})");
}

TEST_F(EngineTest, StatusWithDoctorChecks) {
  // The item with numeric status 7 is dropped, leaving two checks.
  install_engine({.doctor = R"(echo '{"checks":[{"status":"ok","label":"Config"},{"status":7,"label":"x"},)"
                            R"({"status":"warn","label":"Skills out of date"}]}')"});
  auto st = get_mnemora_status();
  ASSERT_TRUE(st);
  nlohmann::ordered_json j = *st;
  EXPECT_EQ(j.dump(), R"({"config_exists":false,"cli_available":true,"cli_version":"1.4.2","config_path":")" +
                          companion +
                          R"(/config.yml","doctor":[{"status":"ok","message":"Config"},)"
                          R"({"status":"warn","message":"Skills out of date"}]})");
  // Exactly two runs, the probe and then doctor, in that order.
  EXPECT_EQ(args_log(), "[--version]\n[doctor][--json]\n");
}

TEST_F(EngineTest, StatusDoctorFailuresGiveNoChecks) {
  const std::string checks = R"(echo '{"checks":[{"status":"ok","label":"A"}]}')";
  // Three failures: valid JSON with exit 2, output that is not JSON, and a hang past the limit;
  // each keeps cli_available true with no checks.
  for (const std::string& doctor : {checks + "; exit 2", std::string("echo 'no json'"), std::string("exec /bin/sleep 30")}) {
    SCOPED_TRACE(doctor);
    install_engine({.doctor = doctor});
    // Short limits end the hanging case after about 500 ms instead of 30 s.
    set_engine_timeouts({.quick = 500ms, .work = 500ms});
    auto st = get_mnemora_status();
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->cli_available);
    EXPECT_TRUE(st->doctor.empty());
  }
}

TEST_F(EngineTest, InitBrainFindsAndActivatesTheNewBrain) {
  // The space in the folder name checks that the path travels as one argument.
  const std::string brain = root + "/My Brain";
  struct Case {
    std::string name;
    std::string config;  // what the engine leaves in config.yml
    std::string want_id;
  } cases[] = {
      {"path as given", "activeBrain: old\nbrains:\n  old:\n    path: /elsewhere\n  my-brain:\n    path: " + brain + "\n",
       "my-brain"},
      {"path written with a tilde", "brains:\n  tilde:\n    path: ~/My Brain\n", "tilde"},
      {"two brains with the path: the first id wins",
       "brains:\n  zeta:\n    path: " + brain + "\n  alpha:\n    path: " + brain + "\n", "alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Logs are cleared per case so args_log and skills_update_ran see only this case.
    stdfs::remove(root + "/args.log");
    stdfs::remove(root + "/skills.log");
    // In the tilde case the config holds "~/My Brain" while the caller passes the expanded form,
    // so only expand_tilde can make them match.
    std::string path = c.name == "path written with a tilde" ? home + "/My Brain" : brain;
    install_engine({.init = writes_config(c.config)});
    auto vault = init_brain(path, "Shown Name");
    ASSERT_TRUE(vault) << vault.error();
    EXPECT_EQ(*vault, (settings::Vault{c.want_id, "Shown Name", path}));
    // The found id must also have been made the active brain.
    EXPECT_EQ(companion::read_companion_config().value().activeBrain, c.want_id);
    // The name is not the engine's business; the path is one argument, spaces and all.
    EXPECT_EQ(args_log(), "[--version]\n[init][" + path + "][--json]\n");
    EXPECT_TRUE(skills_update_ran());
  }
}

TEST_F(EngineTest, InitBrainFailures) {
  const std::string brain = root + "/b";
  struct Case {
    std::string name;
    EngineScript script;
    std::string path;
    std::string want;
  } cases[] = {
      {"engine fails", {.init = "printf 'disk full\\n\\n' >&2; echo ignored; exit 3"}, brain,
       "mnemora init failed: disk full"},
      {"no configuration afterwards", {}, brain, "mnemora config not found after init"},
      {"unreadable configuration afterwards", {.init = writes_config("brains: [\n")}, brain,
       "mnemora config not found after init"},
      {"brain not listed", {.init = writes_config("brains:\n  x:\n    path: /other\n")}, brain,
       "Brain not found in config after mnemora init"},
      {"engine cannot be started after the probe", {.version = "echo 1.0; chmod -x \"$0\""}, brain,
       "Failed to run mnemora: Permission denied (os error 13)"},
      {"path that would read as an option", {}, "--help", "Invalid brain path: --help"},
  };
  // Cases include a version script that removes its own execute bit, so the probe succeeds but
  // init cannot start, and a path "--help" refused before any run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The config is removed each time so a file from an earlier case cannot satisfy the lookup.
    stdfs::remove(companion + "/config.yml");
    install_engine(c.script);
    auto r = init_brain(c.path, "B");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  // The refused path never reached the engine.
  EXPECT_EQ(args_log().find("[--help]"), std::string::npos);
  // No failing init asks for a skills update.
  EXPECT_FALSE(platform::exists(root + "/skills.log"));

  // With no engine at all the probe fails first, and the message names the test host.
  stdfs::remove(engine_path());
  auto missing = init_brain(brain, "B");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "mnemora CLI is not installed. Install it from https://companion.test");
}

TEST_F(EngineTest, SectionInit) {
  // The section script prints its first argument, so the result shows which section type was run.
  install_engine({.section = "printf 'Set up %s\\n' \"$1\""});
  auto journal = run_mnemora_section_init("journal", root + "/my brain");
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(*journal, "Set up journal\n");
  // A tilde path is passed through unexpanded, as the argument log below shows.
  auto rolodex = run_mnemora_section_init("rolodex", "~/b");
  ASSERT_TRUE(rolodex) << rolodex.error();
  EXPECT_EQ(args_log(), "[journal][init][--brain-path][" + root + "/my brain]\n[rolodex][init][--brain-path][~/b]\n");
  EXPECT_TRUE(skills_update_ran());
}

TEST_F(EngineTest, SectionInitFailures) {
  struct Case {
    std::string name;
    std::optional<EngineScript> script;  // none: no engine installed
    std::string type;
    std::string path;
    std::string want;
  } cases[] = {
      {"type is case-sensitive", EngineScript{}, "Journal", "/b", "Invalid section type: Journal"},
      {"unknown type", EngineScript{}, "skills", "/b", "Invalid section type: skills"},
      {"path that would read as an option", EngineScript{}, "journal", "-h", "Invalid brain path: -h"},
      {"engine fails: standard error kept whole", EngineScript{.section = "printf 'no brain here\\n' >&2; exit 1"},
       "rolodex", "/b", "mnemora rolodex init failed: no brain here\n"},
      {"engine hangs", EngineScript{.section = "exec /bin/sleep 30"}, "journal", "/b",
       "mnemora journal init failed: mnemora did not finish within the time limit"},
      {"no engine", std::nullopt, "journal", "/b", "Failed to run mnemora: No such file or directory (os error 2)"},
  };
  // Short limits end the hanging case after about half a second.
  set_engine_timeouts({.quick = 500ms, .work = 500ms});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(root + "/args.log");
    // The no-engine case deletes the script, so starting the run itself fails.
    if (c.script)
      install_engine(*c.script);
    else
      stdfs::remove(engine_path());
    auto r = run_mnemora_section_init(c.type, c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    // Refused arguments start nothing.
    if (c.want.starts_with("Invalid")) {
      EXPECT_EQ(args_log(), "");
    }
  }
  // No failure path asked for a skills update.
  EXPECT_FALSE(platform::exists(root + "/skills.log"));
}

TEST_F(EngineTest, InitBrainThatHangsIsEnded) {
  install_engine({.init = "exec /bin/sleep 30"});
  // A long quick limit lets the probe succeed while the 500 ms work limit ends the hung init;
  // staying under 20 s shows the run was stopped, not waited out for 30 s.
  set_engine_timeouts({.quick = 5s, .work = 500ms});
  auto start = std::chrono::steady_clock::now();
  auto r = init_brain(root + "/b", "B");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "mnemora init failed: mnemora did not finish within the time limit");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

}  // namespace
}  // namespace quillery::mnemora
