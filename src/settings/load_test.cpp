/*
 * Tests load_settings' vault migration and active_vault_path, each in a TempEnv giving a home
 * folder, a settings file path and a companion config path. Files are written raw and read back
 * byte for byte, so the tests pin what a load returns, what it writes and the diagnostic lines it
 * prints, captured from standard error.
 */
#include "settings/load.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "companion/config.h"
#include "testing/yaml_texts.h"
#include "settings/settings_commands.h"
#include "testing/temp_env.h"

namespace quillery::settings {
namespace {

using testing::TempEnv;

// A settings file holding only the given vaults and active vault, rendered as saves render it.
std::string settings_with(const std::vector<Vault>& vaults, const char* active = nullptr) {
  Settings s;
  s.vaults = vaults;
  if (active) s.active_vault = active;
  return render_settings_file(s);
}

// Loads with standard error captured.
Settings load_capturing(std::string& err) {
  ::testing::internal::CaptureStderr();
  Settings s = load_settings();
  err = ::testing::internal::GetCapturedStderr();
  return s;
}

TEST(Migration, WithoutAReadableConfigTheFileIsTheRecord) {
  // No file, truncated YAML, a null document and every text the config reader refuses: each leaves
  // settings.json as the record.
  std::vector<std::optional<std::string>> configs = {std::nullopt, "brains: [\n", "null\n"};
  for (const auto& refused : testing::refused_texts()) configs.push_back(refused.text);
  for (const auto& config : configs) {
    SCOPED_TRACE(config ? config->substr(0, 20) : "no file");
    TempEnv env;
    std::string file = settings_with({Vault{"a", "A", env.home + "/x"}}, "a");
    TempEnv::write(env.settings_path(), file);
    if (config) TempEnv::write(env.config_path(), *config);
    std::string err;
    Settings s = load_capturing(err);
    EXPECT_EQ(err, "");
    ASSERT_EQ(s.vaults.size(), 1u);
    EXPECT_EQ(s.vaults[0], (Vault{"a", "A", env.home + "/x"}));
    EXPECT_EQ(s.active_vault, "a");
    // A later save of any setting keeps the brains: the unreadable config holds none.
    ASSERT_TRUE(set_theme("dark"));
    EXPECT_EQ(load_settings().vaults.size(), 1u);
    // The unreadable config is left as it was.
    if (config) {
      EXPECT_EQ(TempEnv::read(env.config_path()), *config);
    }
  }
}

TEST(Migration, MovesOnlyVaultsWhoseFolderIsNotABrain) {
  TempEnv env;
  TempEnv::write(env.settings_path(),
                 settings_with({Vault{"a", "A", env.home + "/x"}, Vault{"b", "B", env.home + "/y"}}, "b"));
  // Only vault a's folder is new: ~/y expands to vault b's path. Loaded vaults take their ids as
  // names, since the config gives none.
  TempEnv::write(env.config_path(), "brains:\n  b:\n    path: ~/y\nactiveBrain: b\n");
  std::string err;
  Settings s = load_capturing(err);
  EXPECT_EQ(err,
            "[quillery] Migrating 1 vault(s) from settings.json to mnemora config: A\n"
            "[quillery] Migration complete \u2014 vaults removed from settings.json\n");
  EXPECT_EQ(TempEnv::read(env.config_path()),
            "brains:\n  b:\n    path: ~/y\n  a:\n    path: " + env.home + "/x\nactiveBrain: b\n");
  EXPECT_EQ(TempEnv::read(env.settings_path()).find("vaults"), std::string::npos);
  ASSERT_EQ(s.vaults.size(), 2u);
  EXPECT_EQ(s.vaults[0], (Vault{"a", "a", env.home + "/x"}));
  EXPECT_EQ(s.vaults[1], (Vault{"b", "b", env.home + "/y"}));
  EXPECT_EQ(s.active_vault, "b");
  // The next load has nothing left to move.
  Settings again = load_capturing(err);
  // The second load prints nothing and changes nothing.
  EXPECT_EQ(err, "");
  EXPECT_EQ(again, s);
}

TEST(Migration, EmptyBrainsTakesEveryVaultAndTheFirstBecomesActive) {
  TempEnv env;
  TempEnv::write(env.settings_path(), settings_with({Vault{"old1", "Work", "/w1"}, Vault{"old2", "Work", "/w2"},
                                                     Vault{"old3", "Été 2024", "/e"}},
                                                    "old3"));
  // brains with nothing after it holds no brains, so all three vaults move. Ids come from names:
  // Work gives work, the second Work work-2, and a space becomes a hyphen in lower case; the old
  // ids and old3 as active are dropped, the first added brain becomes active, and the comment line
  // is not kept.
  TempEnv::write(env.config_path(), "# the companion's file\nbrains:\nversion: 2\n");
  std::string err;
  Settings s = load_capturing(err);
  EXPECT_EQ(err.substr(0, err.find('\n')),
            "[quillery] Migrating 3 vault(s) from settings.json to mnemora config: Work, Work, Été 2024");
  EXPECT_EQ(TempEnv::read(env.config_path()),
            "brains:\n"
            "  work:\n    path: /w1\n"
            "  work-2:\n    path: /w2\n"
            "  été-2024:\n    path: /e\n"
            "version: 2\n"
            "activeBrain: work\n");
  ASSERT_EQ(s.vaults.size(), 3u);
  EXPECT_EQ(s.vaults[0].id, "work");
  EXPECT_EQ(s.vaults[1].id, "work-2");
  EXPECT_EQ(s.vaults[2].id, "été-2024");
  EXPECT_EQ(s.active_vault, "work");
}

TEST(Migration, EveryVaultAlreadyABrainWritesNothing) {
  TempEnv env;
  std::string file = settings_with({Vault{"a", "A", "/x"}});
  TempEnv::write(env.settings_path(), file);
  // Vault a's /x is brain first's folder, so nothing moves and neither file changes; brain home's
  // '~' expands to the home folder.
  const std::string config = "brains:\n  first:\n    path: /x\n    name: ''\n  home:\n    path: '~'\n";
  TempEnv::write(env.config_path(), config);
  std::string err;
  Settings s = load_capturing(err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(TempEnv::read(env.settings_path()), file);
  EXPECT_EQ(TempEnv::read(env.config_path()), config);
  ASSERT_EQ(s.vaults.size(), 2u);
  EXPECT_EQ(s.vaults[0], (Vault{"first", "", "/x"}));  // an empty name stays empty
  EXPECT_EQ(s.vaults[1], (Vault{"home", "home", env.home}));
  EXPECT_EQ(s.active_vault, std::nullopt);
}

TEST(Migration, FailedAddStopsAndTheNextLoadMovesTheRest) {
  TempEnv env;
  // With 101-byte paths a config holding brain a alone stays under 200 bytes, while one adding b
  // goes over.
  std::string a = "/" + std::string(100, 'a'), b = "/" + std::string(100, 'b'), c = "/" + std::string(100, 'c');
  std::string file = settings_with({Vault{"1", "A", a}, Vault{"2", "B", b}, Vault{"3", "C", c}});
  TempEnv::write(env.settings_path(), file);
  TempEnv::write(env.config_path(), "brains: {}\n");
  // A file size limit lets the first addition through and makes the second one's write fail.
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  // SIGXFSZ is ignored so the over-limit write fails with an error instead of ending the process;
  // limit and handler are restored right after the load.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 200;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string err;
  Settings s = load_capturing(err);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(err,
            "[quillery] Migrating 3 vault(s) from settings.json to mnemora config: A, B, C\n"
            "[quillery] Migration error: File too large (os error 27)\n");
  // settings.json is untouched; the config holds only a, made active since it had no active brain.
  EXPECT_EQ(TempEnv::read(env.settings_path()), file);
  EXPECT_EQ(TempEnv::read(env.config_path()), "brains:\n  a:\n    path: " + a + "\nactiveBrain: a\n");
  EXPECT_EQ(s.vaults, (std::vector<Vault>{Vault{"a", "a", a}}));

  // Now a is a brain, so only B and C move, and settings.json is cleared.
  s = load_capturing(err);
  EXPECT_EQ(err.substr(0, err.find('\n')), "[quillery] Migrating 2 vault(s) from settings.json to mnemora config: B, C");
  EXPECT_NE(err.find("Migration complete"), std::string::npos);
  EXPECT_EQ(s.vaults.size(), 3u);
  EXPECT_EQ(TempEnv::read(env.settings_path()).find("vaults"), std::string::npos);
}

TEST(ActiveVaultPath, ChoiceTable) {
  struct Case {
    const char* name;
    std::vector<Vault> vaults;
    const char* active;
    std::string expected;  // "HOME" stands for the home folder's Documents/Notes
  };
  const std::vector<Case> cases = {
      {"active found", {Vault{"a", "A", "/a"}, Vault{"b", "B", "/b"}}, "b", "/b"},
      {"active names nothing", {Vault{"a", "A", "/a"}, Vault{"b", "B", "/b"}}, "bb", "/a"},
      {"no active", {Vault{"a", "A", "/a/"}}, nullptr, "/a/"},
      {"no vaults", {}, "a", "HOME"},
  };
  for (const auto& c : cases) {
    TempEnv env;
    TempEnv::write(env.settings_path(), settings_with(c.vaults, c.active));
    std::string expected = c.expected == "HOME" ? env.home + "/Documents/Notes" : c.expected;
    EXPECT_EQ(active_vault_path(), expected) << c.name;
  }
  // No settings file here: the config's activeBrain picks brain two, and its ~/2 is expanded.
  TempEnv env;
  TempEnv::write(env.config_path(), "activeBrain: two\nbrains:\n  one:\n    path: /1\n  two:\n    path: ~/2\n");
  EXPECT_EQ(active_vault_path(), env.home + "/2");
}

}  // namespace
}  // namespace quillery::settings
