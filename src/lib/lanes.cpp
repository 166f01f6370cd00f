#include "lib/lanes.h"

#include <utility>

namespace quillery::lib {

void Lanes::run(host::App& app, std::string_view name, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(name);
    if (it == lanes_.end()) it = lanes_.emplace(std::string(name), Lane{}).first;
    it->second.queued.push_back(std::move(job));
    if (it->second.running) return;
    it->second.running = true;
  }
  app.spawn([this, lane = std::string(name)] { drain(lane); });
}

void Lanes::drain(const std::string& name) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      Lane& lane = lanes_.find(name)->second;
      if (lane.queued.empty()) {
        lane.running = false;
        return;
      }
      job = std::move(lane.queued.front());
      lane.queued.pop_front();
    }
    job();
  }
}

}  // namespace quillery::lib
