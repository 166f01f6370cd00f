#include "companion/skills.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "testing/temp_env.h"

namespace quillery::companion {
namespace {

using testing::TempEnv;

TEST(CompanionCliPath, InstalledOrBareName) {
  TempEnv env;
  EXPECT_EQ(get_companion_cli_path(), "mnemora");
  setenv("MNEMORA_HOME", (env.home + "/.local/bin").c_str(), 1);  // plays no part
  EXPECT_EQ(get_companion_cli_path(), "mnemora");
  std::string bin = env.install_fake_engine();
  EXPECT_EQ(get_companion_cli_path(), bin);
}

TEST(SkillsUpdate, RunsTheEngineWithItsTwoArguments) {
  TempEnv env;
  env.install_fake_engine();
  request_skills_update();
  ASSERT_TRUE(TempEnv::wait_for_skills_idle());
  EXPECT_EQ(env.engine_runs(), (std::vector<std::string>{"skills update"}));
}

TEST(SkillsUpdate, RequestsDuringARunCauseExactlyOneMore) {
  TempEnv env;
  env.install_fake_engine();
  TempEnv::write(env.engine_gate, "closed");
  request_skills_update();
  ASSERT_TRUE(TempEnv::wait_until([&] { return env.engine_runs().size() == 1; }));
  for (int i = 0; i < 5; ++i) request_skills_update();
  std::filesystem::remove(env.engine_gate);
  ASSERT_TRUE(TempEnv::wait_for_skills_idle());
  EXPECT_EQ(env.engine_runs().size(), 2u);
}

std::atomic<int> g_hook_calls{0};
std::atomic<bool> g_hook_release{false};

TEST(SkillsUpdate, ARequestAtTheWorkersLastMomentStillRuns) {
  TempEnv env;
  env.install_fake_engine();
  g_hook_calls = 0;
  g_hook_release = false;
  // The first time the worker is about to stop, hold it there until a request has come in.
  set_skills_worker_hook_for_tests(+[] {
    if (g_hook_calls++ == 0)
      while (!g_hook_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  request_skills_update();
  ASSERT_TRUE(TempEnv::wait_until([] { return g_hook_calls.load() == 1; }));
  request_skills_update();  // sees a running worker and starts none
  g_hook_release = true;
  ASSERT_TRUE(TempEnv::wait_for_skills_idle());
  set_skills_worker_hook_for_tests(nullptr);
  EXPECT_EQ(env.engine_runs().size(), 2u);
}

TEST(SkillsUpdate, NoRequestIsLostUnderABurst) {
  TempEnv env;
  // Each run records the number of the newest request it could have seen.
  std::string counter = env.root + "/counter";
  env.install_fake_engine("cat '" + counter + "' >> '" + env.root + "/seen'; echo >> '" + env.root + "/seen'");
  for (int i = 1; i <= 150; ++i) {
    TempEnv::write(counter, std::to_string(i));
    request_skills_update();
    if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
  }
  ASSERT_TRUE(TempEnv::wait_for_skills_idle());
  std::ifstream seen(env.root + "/seen");
  std::string line, last;
  while (std::getline(seen, line))
    if (!line.empty()) last = line;
  EXPECT_EQ(last, "150");  // the last request was served by a run that began after it
}

TEST(SkillsUpdate, MissingEngineIsIgnored) {
  TempEnv env;
  setenv("PATH", env.root.c_str(), 1);  // no "mnemora" anywhere
  request_skills_update();
  request_skills_update();
  EXPECT_TRUE(TempEnv::wait_for_skills_idle());
}

}  // namespace
}  // namespace quillery::companion
