/*
 * Checks how a folder becomes a brain: the slug derived from a name, the id chosen against taken
 * ids, the record built with and without config.yml, and registration into either store. TempEnv
 * gives each test its own files, so writing config.yml inside a test switches registration from
 * settings.json to the companion configuration. The last test runs eight registrations at once and
 * checks that every id is distinct and every brain is stored.
 */
#include "mnemora/brains.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "settings/load.h"
#include "settings/test_env.h"

namespace quillery::mnemora {
namespace {

using testing::TempEnv;

// Each non-alphanumeric character becomes its own dash: in "Hello, World  !" the comma and the
// space give "hello--world", and the two trailing spaces and "!" are trimmed away.
TEST(BrainSlug, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"My Notes", "my-notes"},
      {"\xc3\x89t\xc3\xa9 2024", "\xc3\xa9t\xc3\xa9-2024"},  // Été 2024
      {"Hello, World  !", "hello--world"},
      {"--a--b--", "a--b"},
      {"!!!", ""},
      {"", ""},
      {"Work-2", "work-2"},
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"},  // ΣΑΣ: final sigma
      {"Stra\xc3\x9f" "e", "stra\xc3\x9f" "e"},                   // ß stays one letter
      {"\xe2\x85\xab \xc2\xbd \xd9\xa3", "\xe2\x85\xbb-\xc2\xbd-\xd9\xa3"},  // Ⅻ (Nl, lowered) ½ (No) ٣ (Nd)
      {"\xe6\x97\xa5\xe8\xa8\x98", "\xe6\x97\xa5\xe8\xa8\x98"},  // 日記
      {"a\xf0\x9f\x98\x80" "b", "a-b"},                          // an emoji is not alphanumeric
      {"tab\tand_underscore", "tab-and-underscore"},
  };
  for (auto [name, slug] : cases) EXPECT_EQ(brain_slug(name), slug) << name;
}

// brains_of fills a map with one placeholder entry per id, since only the keys decide which ids
// are taken.
TEST(MakeBrainId, TakenIdsTable) {
  auto brains_of = [](std::initializer_list<const char*> ids) {
    std::map<std::string, BrainEntry> m;
    for (const char* id : ids) m[id] = BrainEntry{"/p", {}, {}, {}};
    return m;
  };
  struct Case {
    const char* name;
    std::map<std::string, BrainEntry> brains;
    const char* id;
  };
  // A suffix is added to the whole slug, never incremented: "Work-2" with "work-2" taken becomes
  // "work-2-2". A name with an empty slug starts from "brain".
  const std::vector<Case> cases = {
      {"...", brains_of({}), "brain"},
      {"...", brains_of({"brain"}), "brain-2"},
      {"Work", brains_of({"work", "work-2"}), "work-3"},
      {"Work", brains_of({"work-2"}), "work"},
      {"Work-2", brains_of({}), "work-2"},
      {"Work-2", brains_of({"work-2"}), "work-2-2"},
      {"Work", brains_of({"Work"}), "work"},  // ids compare byte for byte
  };
  for (const auto& c : cases) EXPECT_EQ(make_brain_id(c.name, c.brains), c.id) << c.name;
}

// With no config.yml the slug is not checked and may stay empty. Once config.yml lists "work", the
// same name gets "work-2" and an empty slug falls back to "brain".
TEST(MakeVaultRecord, WithoutAConfigTheBareSlug) {
  TempEnv env;
  EXPECT_EQ(make_vault_record("!!!", "/p"), (settings::Vault{"", "!!!", "/p"}));
  EXPECT_EQ(make_vault_record("Work", "/a").id, "work");
  TempEnv::write(env.config_path(), "brains:\n  work:\n    path: /w\n");
  EXPECT_EQ(make_vault_record("Work", "/a").id, "work-2");
  EXPECT_EQ(make_vault_record("!!!", "/a").id, "brain");
}

// The same vault registered twice is stored twice under the id it came with, and registering it
// does not make it active.
TEST(RegisterVault, WithoutAConfigAppendsToTheSettings) {
  TempEnv env;
  settings::Vault v{"w", "Work", "/same"};
  ASSERT_EQ(register_vault(v), "w");
  ASSERT_EQ(register_vault(v), "w");
  auto s = settings::load_settings();
  EXPECT_EQ(s.vaults, (std::vector<settings::Vault>{v, v}));
  EXPECT_EQ(s.active_vault, std::nullopt);
}

// The incoming id is discarded in favour of a fresh one, the new brain also becomes activeBrain,
// and settings.json is never created.
TEST(RegisterVault, WithAConfigUsesAFreshIdAndAsksForASkillsUpdate) {
  TempEnv env;
  env.install_fake_engine();
  TempEnv::write(env.config_path(), "brains:\n  work:\n    path: /w\n");
  auto id = register_vault(settings::Vault{"ignored", "Work", "/new"});
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "work-2");
  EXPECT_EQ(TempEnv::read(env.config_path()),
            "brains:\n  work:\n    path: /w\n  work-2:\n    path: /new\nactiveBrain: work-2\n");
  ASSERT_TRUE(TempEnv::wait_for_skills_idle());
  EXPECT_EQ(env.engine_runs(), (std::vector<std::string>{"skills update"}));
  EXPECT_FALSE(TempEnv::exists(env.settings_path()));
}

// Unparseable YAML counts as no readable config, and the failure comes before any skills update is
// requested.
TEST(RegisterVault, FailedAddRequestsNoSkillsUpdate) {
  TempEnv env;
  env.install_fake_engine();
  TempEnv::write(env.config_path(), "brains: [\n");
  auto r = register_vault(settings::Vault{"w", "Work", "/w"});
  ASSERT_FALSE(r);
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
  // A failed thread leaves an empty string in ids, and equal ids collapse in the set, so the two
  // checks together require eight successes with eight different ids.
  std::set<std::string> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), size_t(kThreads));
  EXPECT_EQ(distinct.count(""), 0u);
  auto config = read_companion_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->brains.size(), size_t(kThreads));
  for (const auto& id : ids) EXPECT_NE(find_brain_entry(config->brains, id), nullptr) << id;
}

}  // namespace
}  // namespace quillery::mnemora
