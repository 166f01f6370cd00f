#pragma once
// The one way the back end starts programs: an argv vector, never a shell.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quillery::platform {

struct ProcessOptions {
  std::optional<std::string> cwd;
  // Extra or replaced environment variables for the child.
  std::map<std::string, std::string> env;
  // Run time after which the child is killed (SIGKILL to its process group) and the
  // run reports `timed_out`.
  std::optional<std::chrono::milliseconds> timeout;
  // When true the child inherits our standard streams and nothing is captured;
  // otherwise stdin is /dev/null and stdout/stderr are captured.
  bool inherit_stdio = false;
};

struct ProcessOutput {
  int exit_code = -1;      // -1 when killed by a signal
  int signal = 0;          // the signal that ended it, 0 if none
  bool timed_out = false;
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool success() const { return exit_code == 0 && !timed_out; }
};

// A bare name (no '/') is looked up on PATH, skipping empty and relative entries.
// nullopt when not found or not executable.
std::optional<std::string> find_program(const std::string& name);

// Runs argv[0] with the arguments and waits. The error (starting failed: not found,
// not executable...) is the system error text, e.g. "No such file or directory (os error 2)".
Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const ProcessOptions& opts = {});

// Starts a program that outlives us: new session, stdio to /dev/null, not waited for.
Result<void> spawn_detached(const std::vector<std::string>& argv);

}  // namespace quillery::platform
