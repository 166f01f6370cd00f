/*
 * Runs real programs through sh to check capture of both streams, the exit code, a start failure's
 * error text, timeouts, working folder and environment, and which PATH entries the lookup skips.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillery::platform {

TEST(Process, CapturesOutputAndExitCode) {
  auto r = run_process({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_bytes, "out\n");
  EXPECT_EQ(r->stderr_bytes, "err\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
}

TEST(Process, StdinIsClosedAndArgumentsAreNotInterpreted) {
  // The script's $1 is an argument, printed as it is, and cat reads /dev/null, so stdout holds
  // only the argument's bytes.
  auto r = run_process({"sh", "-c", "cat; printf '%s' \"$1\"", "sh", "$(rm -rf /) ; *"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdout_bytes, "$(rm -rf /) ; *");
}

TEST(Process, MissingProgramAndTimeout) {
  auto missing = run_process({"no-such-program-xyz"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  ProcessOptions opts;
  opts.timeout = std::chrono::milliseconds(200);
  auto slow = run_process({"sleep", "30"}, opts);
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
}

TEST(Process, CwdAndEnvironment) {
  ProcessOptions opts;
  opts.cwd = "/";
  opts.env["QUILLERY_X"] = "1";
  auto r = run_process({"sh", "-c", "pwd; echo $QUILLERY_X"}, opts);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_bytes, "/\n1\n");
}

TEST(Process, PathLookupSkipsRelativeEntries) {
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  // Only the absolute /usr/bin entry is searched, so the empty, ".", and "bin" entries cannot make
  // the working folder part of the lookup.
  setenv("PATH", ":.:bin:/usr/bin", 1);
  EXPECT_EQ(find_program("sh"), "/usr/bin/sh");
  setenv("PATH", "", 1);
  EXPECT_EQ(find_program("sh"), std::nullopt);
  // PATH is restored so that later tests look programs up as before.
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace quillery::platform
