/*
 * Tests the settings file: its exact text, the reply form, the strict reading rules, and saving.
 * Saving is checked for keeping brains out while the companion configuration reads, moving an
 * unreadable file aside, reporting system errors, and leaving the old file whole when a write
 * fails. Each case runs in a fresh temporary environment, and reading goes through load_settings.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>

#include "settings/load.h"
#include "testing/temp_env.h"

namespace quillery::settings {
namespace {

using testing::TempEnv;

// Pushes each field to an edge: the largest 64-bit cursor, a name with a quote, a backslash and a
// control character, and a non-ASCII path.
Settings full_record() {
  Settings s;
  s.vaults = {Vault{"work", "Work", "/home/u/work"}, Vault{"x", "Quote \" and \\ and \x01", "/p/é"}};
  s.active_vault = "work";
  s.appearance.theme = "dark";
  s.editor = EditorSettings{14, "mono", false, 4, true, "block", false};
  s.last_session = LastSession{"inbox", "/home/u/work/inbox/a.md", 18446744073709551615ull, 12.5};
  s.onboarding_completed = true;
  s.engine_install_pending = true;
  return s;
}

TEST(SettingsFile, GoldenForms) {
  // The default file leaves out `vaults`, `active_vault` and `last_session`, and ends with the
  // closing brace and no line feed.
  EXPECT_EQ(render_settings_file(make_default_settings()),
            "{\n"
            "  \"appearance\": {\n"
            "    \"theme\": \"original\"\n"
            "  },\n"
            "  \"editor\": {\n"
            "    \"font_size\": 16,\n"
            "    \"font_family\": \"system\",\n"
            "    \"line_wrapping\": true,\n"
            "    \"tab_size\": 2,\n"
            "    \"use_tabs\": false,\n"
            "    \"cursor_style\": \"native\",\n"
            "    \"cursor_blink\": true\n"
            "  },\n"
            "  \"onboarding_completed\": false,\n"
            "  \"engine_install_pending\": false\n"
            "}");
  EXPECT_EQ(render_settings_file(full_record()),
            "{\n"
            "  \"vaults\": [\n"
            "    {\n"
            "      \"id\": \"work\",\n"
            "      \"name\": \"Work\",\n"
            "      \"path\": \"/home/u/work\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"x\",\n"
            "      \"name\": \"Quote \\\" and \\\\ and \\u0001\",\n"
            "      \"path\": \"/p/é\"\n"
            "    }\n"
            "  ],\n"
            "  \"active_vault\": \"work\",\n"
            "  \"appearance\": {\n"
            "    \"theme\": \"dark\"\n"
            "  },\n"
            "  \"editor\": {\n"
            "    \"font_size\": 14,\n"
            "    \"font_family\": \"mono\",\n"
            "    \"line_wrapping\": false,\n"
            "    \"tab_size\": 4,\n"
            "    \"use_tabs\": true,\n"
            "    \"cursor_style\": \"block\",\n"
            "    \"cursor_blink\": false\n"
            "  },\n"
            "  \"last_session\": {\n"
            "    \"section\": \"inbox\",\n"
            "    \"note\": \"/home/u/work/inbox/a.md\",\n"
            "    \"cursor_pos\": 18446744073709551615,\n"
            "    \"scroll_top\": 12.5\n"
            "  },\n"
            "  \"onboarding_completed\": true,\n"
            "  \"engine_install_pending\": true\n"
            "}");
}

TEST(SettingsFile, ReplyFormAlwaysHasVaultsAndActiveVault) {
  Json defaults = make_default_settings();
  // Unlike the file, the compact reply has an empty `vaults` array and a null `active_vault`;
  // `last_session` is still left out when absent.
  EXPECT_EQ(defaults.dump(),
            "{\"vaults\":[],\"active_vault\":null,\"appearance\":{\"theme\":\"original\"},\"editor\":{\"font_size\":16,"
            "\"font_family\":\"system\",\"line_wrapping\":true,\"tab_size\":2,\"use_tabs\":false,\"cursor_style\":"
            "\"native\",\"cursor_blink\":true},\"onboarding_completed\":false,\"engine_install_pending\":false}");
  Json full = full_record();
  EXPECT_EQ(full["last_session"].dump(),
            "{\"section\":\"inbox\",\"note\":\"/home/u/work/inbox/a.md\",\"cursor_pos\":18446744073709551615,"
            "\"scroll_top\":12.5}");
  EXPECT_EQ(Json(Vault{"a", "A", "/a"}).dump(), "{\"id\":\"a\",\"name\":\"A\",\"path\":\"/a\"}");
}

// Any failure anywhere in the file makes the whole record the defaults, even its valid parts. For
// example, a font size of 300 next to a valid vault loses the vault too.
TEST(SettingsFile, ReadingRulesTable) {
  Settings font20;
  font20.editor.font_size = 20;
  Settings with_vault;
  with_vault.vaults = {Vault{"a", "A", "/a"}};
  Settings scroll;
  scroll.last_session = LastSession{"s", "n", 3, 7};
  struct Case {
    const char* name;
    std::string text;
    Settings expected;
  };
  const Settings defaults = make_default_settings();
  const std::vector<Case> cases = {
      {"editor keeps its own defaults", R"({"editor": {"font_size": 20}})", font20},
      {"font size out of range", R"({"editor": {"font_size": 300}, "vaults": [{"id":"a","name":"A","path":"/a"}]})",
       defaults},
      {"vault without name", R"({"vaults": [{"id": "a", "path": "/a"}], "appearance": {"theme": "dark"}})", defaults},
      {"unknown keys skipped", R"({"zzz": 1, "vaults": [{"id":"a","name":"A","path":"/a","extra":true}]})",
       with_vault},
      {"null active vault and last session", R"({"active_vault": null, "last_session": null})", defaults},
      {"appearance without theme", R"({"appearance": {}})", defaults},
      {"duplicate key", R"({"onboarding_completed": true, "onboarding_completed": true})", defaults},
      {"duplicate key inside editor", R"({"editor": {"tab_size": 4, "tab_size": 4}})", defaults},
      {"text after the value", R"({"onboarding_completed": true} x)", defaults},
      {"white space after the value", "{\"editor\": {\"font_size\": 20}}\n\n  ", font20},
      {"negative cursor", R"({"last_session": {"section":"s","note":"n","cursor_pos":-1,"scroll_top":0}})", defaults},
      {"fractional cursor", R"({"last_session": {"section":"s","note":"n","cursor_pos":1.5,"scroll_top":0}})",
       defaults},
      {"integer scroll top", R"({"last_session": {"section":"s","note":"n","cursor_pos":3,"scroll_top":7}})", scroll},
      {"last session missing a key", R"({"last_session": {"section":"s","note":"n","cursor_pos":3}})", defaults},
      {"null where no absence is allowed", R"({"appearance": null})", defaults},
      {"null vaults", R"({"vaults": null})", defaults},
      {"wrong type", R"({"onboarding_completed": "yes"})", defaults},
      {"not an object", "[]", defaults},
      {"not JSON", "{", defaults},
      {"not UTF-8", "{\"appearance\": {\"theme\": \"\xff\"}}", defaults},
      {"empty file", "", defaults},
  };
  // Each case gets its own environment so no file carries over from the case before.
  for (const auto& c : cases) {
    TempEnv env;
    TempEnv::write(env.settings_path(), c.text);
    EXPECT_EQ(load_settings(), c.expected) << c.name;
  }
}

TEST(SettingsFile, MissingFileGivesDefaultsAndSaveRoundTrips) {
  TempEnv env;
  // Loading without a file creates none.
  EXPECT_EQ(load_settings(), make_default_settings());
  EXPECT_FALSE(TempEnv::exists(env.settings_path()));
  ASSERT_TRUE(save_settings(full_record()));
  EXPECT_EQ(load_settings(), full_record());
  std::string text = TempEnv::read(env.settings_path());
  // The file ends at the closing brace with no line feed.
  EXPECT_EQ(text.back(), '}');
  // Nothing of the replacement is left beside the file.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(env.data + "/quillery")) files += e.is_regular_file();
  // A single regular file shows the atomic write left no temporary behind.
  EXPECT_EQ(files, 1u);
}

TEST(SettingsFile, UnknownKeyAndNullActiveVaultDisappearOnSave) {
  TempEnv env;
  TempEnv::write(env.settings_path(), R"({"mystery": 1, "active_vault": null, "vaults": []})");
  Settings s = load_settings();
  ASSERT_TRUE(save_settings(s));
  std::string text = TempEnv::read(env.settings_path());
  EXPECT_EQ(text.find("mystery"), std::string::npos);
  EXPECT_EQ(text.find("active_vault"), std::string::npos);
  // The unknown key is dropped on load. The null active vault and the empty vault list are left
  // out of the rendered text, so none of the three reaches the file.
  EXPECT_EQ(text.find("vaults"), std::string::npos);
  EXPECT_EQ(load_settings().vaults.size(), 0u);
}

// Brains are dropped only when the config exists and reads. An empty config counts as reading,
// while a malformed one or one of another shape keeps the brains in settings.json.
TEST(SettingsFile, BrainsStayOutOnlyWhileTheCompanionConfigReads) {
  struct Case {
    const char* name;
    const char* config;
    bool brains_written;
  };
  const Case cases[] = {
      {"readable config", "brains: {}\n", false},
      {"empty config", "", false},
      {"malformed config", "brains: [\n", true},
      {"config of another shape", "- a\n", true},
  };
  for (const auto& c : cases) {
    TempEnv env;
    TempEnv::write(env.config_path(), c.config);
    Settings s;
    s.vaults = {Vault{"a", "A", "/a"}, Vault{"b", "B", "/b"}};
    s.active_vault = "a";
    ASSERT_TRUE(save_settings(s)) << c.name;
    std::string text = TempEnv::read(env.settings_path());
    EXPECT_EQ(text.find("\"vaults\"") != std::string::npos, c.brains_written) << c.name;
    EXPECT_EQ(text.find("\"active_vault\"") != std::string::npos, c.brains_written) << c.name;
    EXPECT_EQ(s.vaults.size(), 2u);  // the caller's record is untouched
  }
}

// An unreadable file is checked three ways: out of range, cut short, and not UTF-8. Each still
// holds a vault list, so the first save must keep it.
TEST(SettingsFile, AnUnreadableFileIsKeptBesideBeforeTheFirstSave) {
  const std::string brains = R"({"vaults": [{"id": "w", "name": "Work", "path": "/w"}], )";
  const std::string corrupt[] = {
      brains + R"("editor": {"font_size": 300}})",  // out of range
      brains + R"("editor": {)",                    // cut short
      brains + "\"appearance\": {\"theme\": \"\xFF\"}}",  // not UTF-8
  };
  for (const auto& text : corrupt) {
    TempEnv env;
    TempEnv::write(env.settings_path(), text);
    const std::string kept = env.settings_path() + ".unreadable";
    ::testing::internal::CaptureStderr();
    // The first save after an unreadable file moves it to `.unreadable`, names the copy on stderr,
    // and then writes the new record.
    ASSERT_TRUE(modify_settings([](Settings& s) { s.appearance.theme = "dark"; }));
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(TempEnv::read(kept), text);
    EXPECT_NE(said.find(kept), std::string::npos) << said;
    EXPECT_EQ(load_settings().appearance.theme, "dark");
    // The new file reads: later saves leave the kept copy alone and say nothing.
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(modify_settings([](Settings& s) { s.appearance.theme = "light"; }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(TempEnv::read(kept), text);
    // A later unreadable file takes the place of the copy: one copy, the latest.
    TempEnv::write(env.settings_path(), "{");
    // rename replaces the earlier copy, so the kept file now holds only the latest unreadable
    // text.
    ASSERT_TRUE(save_settings(make_default_settings()));
    EXPECT_EQ(TempEnv::read(kept), "{");
  }
}

TEST(SettingsFile, SaveFailuresAnswerTheSystemText) {
  {
    TempEnv env;
    // The folder step may fail as not a directory (20) or as already existing (17), depending on
    // how it meets the plain file; either way no settings file appears.
    TempEnv::write(env.data + "/quillery", "a file where the folder should be");
    auto r = save_settings(make_default_settings());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with(" (os error 20)") || r.error().ends_with(" (os error 17)")) << r.error();
    EXPECT_FALSE(TempEnv::exists(env.settings_path()));
  }
  {
    TempEnv env;
    // A directory at the settings path passes the writability check and then fails in the write
    // itself.
    std::filesystem::create_directories(env.settings_path());
    auto r = save_settings(make_default_settings());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  }
}

TEST(SettingsFile, AFailedWriteLeavesTheOldFileWhole) {
  TempEnv env;
  ASSERT_TRUE(save_settings(make_default_settings()));
  const std::string before = TempEnv::read(env.settings_path());
  // As on a full disk: the new text does not fit.
  struct rlimit saved;
  // The file size limit is set ten bytes above the old text, which the full record exceeds.
  // SIGXFSZ is ignored so the oversized write returns an error instead of ending the process.
  getrlimit(RLIMIT_FSIZE, &saved);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = before.size() + 10;
  setrlimit(RLIMIT_FSIZE, &small);
  auto r = save_settings(full_record());
  // The limit and handler are restored before any assertion, so a failure does not leave later
  // tests limited.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  // The old text is unchanged and, with one file in the folder, no partial replacement was left
  // beside it.
  EXPECT_EQ(TempEnv::read(env.settings_path()), before);
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(env.data + "/quillery")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(SettingsJson, ArgumentErrorsDescribeTheMismatch) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"tab_size": 300})", "invalid value: integer `300`, expected u8"},
      {R"({"font_size": -1})", "invalid value: integer `-1`, expected u8"},
      {R"({"use_tabs": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"font_family": null})", "invalid type: null, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct EditorSettings"},
  };
  for (const auto& c : cases) {
    auto r = editor_settings_from_json(Json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error);
  }
  auto missing_path = settings_from_json(Json::parse(R"({"vaults": [{"id": "a", "name": "A"}]})"));
  ASSERT_FALSE(missing_path);
  // A missing required vault key fails the argument reader outright, where the file reader would
  // fall back to the defaults.
  EXPECT_EQ(missing_path.error(), "missing field `path`");
  auto empty = settings_from_json(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, make_default_settings());
}

}  // namespace
}  // namespace quillery::settings
