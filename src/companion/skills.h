#pragma once
// The background refresh of the companion's skills ("mnemora skills update") whenever the
// brains or the active brain change, and the choice of the engine executable.
#include <string>

namespace quillery::companion {

// ~/.local/bin/mnemora when something exists there, else the bare name "mnemora" (looked
// up on PATH when started).
std::string get_companion_cli_path();

// Asks for one more run of "skills update" and returns at once. Requests are coalesced: at
// most one worker thread exists and, however many requests arrive while it runs, it runs
// the command once more after its current run. Outcomes are ignored.
void request_skills_update();

// True while a worker exists (for tests, which wait for the worker to finish).
bool skills_update_busy();

// Tests only: called by the worker after its last look at the pending flag, before it
// clears its running flag (the moment where a request could slip through).
void set_skills_worker_hook_for_tests(void (*hook)());

}  // namespace quillery::companion
