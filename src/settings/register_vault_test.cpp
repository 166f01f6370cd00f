/*
 * Tests how a brain record gets its id and how register_vault stores it, with a fresh temporary
 * environment in each test. Without the companion configuration the record is appended to
 * settings.json as given. With one, a fresh id is derived from the name and written to config.yml
 * with activeBrain set, and a skills update runs through a fake engine. The last test registers
 * from eight threads at once and checks that no entry is lost.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "companion/config.h"
#include "settings/load.h"
#include "settings/vault_commands.h"
#include "testing/temp_env.h"

namespace quillery::settings {
namespace {

using testing::TempEnv;

TEST(MakeVaultRecord, WithoutAConfigTheBareSlug) {
  TempEnv env;
  // Without a configuration the id is the slug of the name, and it stays empty when the name has
  // no usable characters. Once config.yml holds `work`, the same name gives `work-2` and the
  // symbol-only name falls back to `brain`.
  EXPECT_EQ(make_vault_record("!!!", "/p"), (settings::Vault{"", "!!!", "/p"}));
  EXPECT_EQ(make_vault_record("Work", "/a").id, "work");
  TempEnv::write(env.config_path(), "brains:\n  work:\n    path: /w\n");
  EXPECT_EQ(make_vault_record("Work", "/a").id, "work-2");
  EXPECT_EQ(make_vault_record("!!!", "/a").id, "brain");
}

TEST(RegisterVault, WithoutAConfigAppendsToTheSettings) {
  TempEnv env;
  settings::Vault v{"w", "Work", "/same"};
  // Registering the same record twice keeps both copies and returns the given id each time;
  // neither call sets the active vault.
  ASSERT_EQ(register_vault(v), "w");
  ASSERT_EQ(register_vault(v), "w");
  auto s = settings::load_settings();
  EXPECT_EQ(s.vaults, (std::vector<settings::Vault>{v, v}));
  EXPECT_EQ(s.active_vault, std::nullopt);
}

TEST(RegisterVault, WithAConfigUsesAFreshIdAndAsksForASkillsUpdate) {
  TempEnv env;
  env.install_fake_engine();
  TempEnv::write(env.config_path(), "brains:\n  work:\n    path: /w\n");
  // The id passed in is not used: `Work` collides with the existing `work`, so the brain is stored
  // as `work-2` and made active, and settings.json is never created.
  auto id = register_vault(settings::Vault{"ignored", "Work", "/new"});
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "work-2");
  EXPECT_EQ(TempEnv::read(env.config_path()),
            "brains:\n  work:\n    path: /w\n  work-2:\n    path: /new\nactiveBrain: work-2\n");
  ASSERT_TRUE(TempEnv::wait_for_skills_idle());
  EXPECT_EQ(env.engine_runs(), (std::vector<std::string>{"skills update"}));
  EXPECT_FALSE(TempEnv::exists(env.settings_path()));
}

TEST(RegisterVault, FailedAddRequestsNoSkillsUpdate) {
  TempEnv env;
  env.install_fake_engine();
  TempEnv::write(env.config_path(), "brains: [\n");
  auto r = register_vault(settings::Vault{"w", "Work", "/w"});
  ASSERT_FALSE(r);
  // A config that does not parse fails with this text and starts no skills update.
  EXPECT_EQ(r.error(), "Mnemora config not found");
  ASSERT_TRUE(TempEnv::wait_for_skills_idle());
  EXPECT_TRUE(env.engine_runs().empty());
}

TEST(RegisterVault, SimultaneousRegistrationsLoseNoBrain) {
  TempEnv env;
  TempEnv::write(env.config_path(), "brains: {}\n");
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<std::string> ids(kThreads);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([i, &ids] {
      auto id = register_vault(settings::Vault{"", "Work", "/w" + std::to_string(i)});
      if (id) ids[i] = *id;
    });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(ids.begin(), ids.end());
  // Each thread must end with its own non-empty id that the file also holds, so none of the eight
  // registrations was overwritten by another.
  EXPECT_EQ(distinct.size(), size_t(kThreads));
  EXPECT_EQ(distinct.count(""), 0u);
  auto config = companion::read_companion_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->brains.size(), size_t(kThreads));
  for (const auto& id : ids) EXPECT_NE(companion::find_brain_entry(config->brains, id), nullptr) << id;
}

}  // namespace
}  // namespace quillery::settings
