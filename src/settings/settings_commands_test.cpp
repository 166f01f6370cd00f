/*
 * Exercises the settings commands in a temporary environment. It covers defaults without a file,
 * whole replacement by the setters, the companion configuration, a failing save, and four threads
 * running commands at once without losing a change.
 */
#include "settings/settings_commands.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "settings/load.h"
#include "testing/temp_env.h"

namespace quillery::settings {
namespace {

using testing::TempEnv;

TEST(SettingsCommands, GettersWithoutAFile) {
  TempEnv env;
  // With no file every getter answers the defaults, and none of them creates the file.
  EXPECT_EQ(get_theme(), "original");
  auto editor = get_editor_settings();
  ASSERT_TRUE(editor);
  // Keys come out in the order to_json builds them, since the record type keeps insertion order.
  EXPECT_EQ(Json(*editor).dump(),
            "{\"font_size\":16,\"font_family\":\"system\",\"line_wrapping\":true,\"tab_size\":2,\"use_tabs\":false,"
            "\"cursor_style\":\"native\",\"cursor_blink\":true}");
  auto s = get_settings();
  ASSERT_TRUE(s);
  Json reply = *s;
  // The reply form carries an empty `vaults` array and a null `active_vault` even though the file
  // form would leave both out.
  EXPECT_EQ(reply["vaults"], Json::array());
  EXPECT_TRUE(reply["active_vault"].is_null());
  EXPECT_FALSE(reply.contains("last_session"));
  EXPECT_FALSE(TempEnv::exists(env.settings_path()));
}

TEST(SettingsCommands, SetEditorSettingsReplacesAllSevenFields) {
  TempEnv env;
  EditorSettings custom{20, "serif", false, 8, true, "bar", false};
  ASSERT_TRUE(set_editor_settings(custom));
  EXPECT_EQ(get_editor_settings(), custom);
  // Parsing fills the missing keys with their defaults and skips `unknown`. Setting the result
  // therefore resets the six other fields from the custom values back to their defaults, with font
  // size 14.
  auto only_size = editor_settings_from_json(Json::parse(R"({"font_size": 14, "unknown": 1})"));
  ASSERT_TRUE(only_size);
  ASSERT_TRUE(set_editor_settings(*only_size));
  EditorSettings expected;
  expected.font_size = 14;
  EXPECT_EQ(get_editor_settings(), expected);
}

TEST(SettingsCommands, ThemeAndSessionState) {
  TempEnv env;
  // An empty theme is stored as is; nothing checks the theme's value.
  ASSERT_TRUE(set_theme(""));
  EXPECT_EQ(get_theme(), "");
  ASSERT_TRUE(set_theme("paper"));
  ASSERT_TRUE(save_session_state("inbox", "/b/inbox/n.md", 42, 12.5));
  auto s = get_settings();
  ASSERT_TRUE(s);
  EXPECT_EQ(Json(*s)["last_session"].dump(),
            "{\"section\":\"inbox\",\"note\":\"/b/inbox/n.md\",\"cursor_pos\":42,\"scroll_top\":12.5}");
  EXPECT_EQ(s->appearance.theme, "paper");  // each setter kept the other's change
  // An offset JSON cannot hold must not make the file unreadable.
  ASSERT_TRUE(save_session_state("inbox", "/n.md", 1, INFINITY));
  EXPECT_EQ(get_theme(), "paper");
}

TEST(SettingsCommands, UpdateSettingsReplacesTheRecordWhole) {
  TempEnv env;
  ASSERT_TRUE(set_theme("dark"));
  Settings stored;
  stored.vaults = {Vault{"a", "A", "/a"}};
  stored.onboarding_completed = true;
  // The record replaces the whole file, so the earlier `dark` theme is gone and the default theme
  // comes back.
  ASSERT_TRUE(update_settings(stored));
  EXPECT_EQ(get_settings(), stored);
  // An empty object parses to the defaults, and saving it brings the file back to the default
  // record.
  auto empty = settings_from_json(Json::object());
  ASSERT_TRUE(empty);
  ASSERT_TRUE(update_settings(*empty));
  EXPECT_EQ(get_settings(), make_default_settings());
}

TEST(SettingsCommands, UpdateSettingsWithTheCompanionConfigKeepsItsBrains) {
  TempEnv env;
  TempEnv::write(env.config_path(), "brains:\n  c:\n    path: /c\nactiveBrain: c\n");
  Settings sent;
  sent.vaults = {Vault{"a", "A", "/a"}, Vault{"b", "B", "/b"}};
  sent.active_vault = "a";
  sent.engine_install_pending = true;
  // With a readable config the sent brains are not written. The reply takes its brains from
  // config.yml instead, where brain `c` has `c` as both id and name.
  ASSERT_TRUE(update_settings(sent));
  std::string file = TempEnv::read(env.settings_path());
  EXPECT_EQ(file.find("vaults"), std::string::npos);
  EXPECT_EQ(file.find("active_vault"), std::string::npos);
  auto s = get_settings();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->vaults, (std::vector<Vault>{Vault{"c", "c", "/c"}}));
  EXPECT_EQ(s->active_vault, "c");
  // Fields other than the brains are still saved.
  EXPECT_TRUE(s->engine_install_pending);
}

TEST(SettingsCommands, FailedSaveAnswersTheSystemText) {
  TempEnv env;
  // A plain file in place of the quillery folder makes the folder step fail. The text carries the
  // system error number, and since nothing was saved the theme stays `original`.
  TempEnv::write(env.data + "/quillery", "not a folder");
  auto r = set_theme("dark");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(" (os error "), std::string::npos) << r.error();
  EXPECT_EQ(get_theme(), "original");
}

// Each command loads, changes one part and saves under the settings lock; without it one
// command's save would carry another's stale copy and undo its change.
TEST(SettingsLocks, ConcurrentCommandsLoseNoChange) {
  // Three writer threads and one reader run 40 rounds each; each writer's last value must survive
  // the others.
  TempEnv env;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  threads.emplace_back([] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(set_theme("theme-" + std::to_string(i)));
  });
  threads.emplace_back([] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(save_session_state("Inbox", "n.md", i, i * 0.5));
  });
  threads.emplace_back([] {
    EditorSettings editor;
    for (int i = 0; i < kRounds; ++i) {
      editor.font_size = 10 + i;
      ASSERT_TRUE(set_editor_settings(editor));
    }
  });
  threads.emplace_back([] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(get_settings());
  });
  for (auto& t : threads) t.join();

  // The final values are round 39: theme `theme-39`, font size 49 and cursor 39.
  EXPECT_EQ(get_theme(), "theme-" + std::to_string(kRounds - 1));
  auto editor = get_editor_settings();
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->font_size, 10 + kRounds - 1);
  auto s = get_settings();
  ASSERT_TRUE(s && s->last_session);
  EXPECT_EQ(s->last_session->cursor_pos, std::uint64_t(kRounds - 1));
}

}  // namespace
}  // namespace quillery::settings
