#include "companion/skills.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/dirs.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace quillery::companion {

namespace {

std::atomic<bool> skills_update_pending{false};
std::atomic<bool> skills_update_running{false};
std::atomic<void (*)()> g_before_idle_hook{nullptr};

void run_skills_update_worker(const std::string& executable) {
  for (;;) {
    while (skills_update_pending.exchange(false)) {
      // The outcome does not matter: the engine may be missing or fail; the next queued
      // run is tried all the same. Its output is captured and dropped.
      static_cast<void>(platform::run_process({executable, "skills", "update"}));
    }
    if (auto hook = g_before_idle_hook.load()) hook();
    skills_update_running.store(false);
    // A request that came after the last look at the flag but before the store above saw
    // a running worker and started none: take it up here rather than lose it.
    if (!skills_update_pending.load()) return;
    bool expected = false;
    if (!skills_update_running.compare_exchange_strong(expected, true)) return;  // a new worker took it
  }
}

}  // namespace

std::string get_companion_cli_path() {
  if (auto home = platform::home_dir()) {
    std::string installed = platform::path::join(*home, ".local/bin/mnemora");
    if (platform::exists(installed)) return installed;
  }
  return "mnemora";
}

void request_skills_update() {
  skills_update_pending.store(true);
  if (skills_update_running.exchange(true)) return;
  std::string executable = get_companion_cli_path();
  try {
    std::thread(run_skills_update_worker, std::move(executable)).detach();
  } catch (const std::system_error&) {
    // No thread: leave the request pending for the next one, and let that one start a worker.
    skills_update_running.store(false);
  }
}

bool skills_update_busy() { return skills_update_running.load(); }

void set_skills_worker_hook_for_tests(void (*hook)()) { g_before_idle_hook.store(hook); }

}  // namespace quillery::companion
