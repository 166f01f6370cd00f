#pragma once
// Commands that run off the main loop, in lanes: the calls of one lane run one at a time, in
// the order they were made, so that the page gets their answers in that order, while every
// other lane and command goes on meanwhile. A lane is a command, or a command and what it
// works on (one section's listing), so that a slow call holds only the calls on the same.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "host/app.h"

namespace quillery::lib {

class Lanes {
 public:
  // Queues `job` in the lane `name`; it runs on the application's task pool after the jobs
  // queued there before it. A lane with nothing queued is forgotten.
  void run(host::App& app, std::string_view name, std::function<void()> job);

 private:
  // The jobs queued behind the one running.
  using Lane = std::deque<std::function<void()>>;
  void drain(const std::string& name);

  std::mutex mutex_;
  std::map<std::string, Lane, std::less<>> lanes_;
};

}  // namespace quillery::lib
