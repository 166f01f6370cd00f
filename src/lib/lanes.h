#pragma once
// Commands that run off the main loop, each command in a lane of its own: its calls run one at
// a time, in the order they were made, so that the page gets their answers in that order,
// while every other command goes on meanwhile.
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
  // queued there before it.
  void run(host::App& app, std::string_view name, std::function<void()> job);

 private:
  struct Lane {
    std::deque<std::function<void()>> queued;
    bool running = false;
  };
  void drain(const std::string& name);

  std::mutex mutex_;
  std::map<std::string, Lane, std::less<>> lanes_;
};

}  // namespace quillery::lib
