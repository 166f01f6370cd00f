#include "lib/lanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace quillery::lib {
namespace {

// (In each test the lanes outlive the application, whose workers drain them.)

// A job held in one lane holds the jobs queued behind it there, and nothing of another lane.
TEST(Lanes, AHeldJobHoldsOnlyItsOwnLane) {
  Lanes lanes;
  host::App app;
  std::mutex mutex;
  std::vector<std::string> ran;
  auto record = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    ran.push_back(what);
  };
  std::promise<void> gate, other_done, second_done;
  std::shared_future<void> opened = gate.get_future().share();
  lanes.run(app, "section A", [&, opened] {
    opened.wait();
    record("A first");
  });
  lanes.run(app, "section A", [&] {
    record("A second");
    second_done.set_value();
  });
  lanes.run(app, "section B", [&] {
    record("B");
    other_done.set_value();
  });
  ASSERT_EQ(other_done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, std::vector<std::string>{"B"});
  }
  gate.set_value();
  ASSERT_EQ(second_done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<std::string>{"B", "A first", "A second"}));
}

// A lane drained and forgotten takes new jobs as a new lane.
TEST(Lanes, ALaneRunsAgainAfterItEmptied) {
  Lanes lanes;
  host::App app;
  for (int round = 0; round < 3; ++round) {
    std::promise<void> done;
    lanes.run(app, "list", [&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready) << round;
  }
}

}  // namespace
}  // namespace quillery::lib
