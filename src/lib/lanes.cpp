#include "lib/lanes.h"

#include <utility>

namespace quillery::lib {

void Lanes::run(host::App& app, std::string_view name, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // A lane in the map is being drained, which takes the job in its turn.
    auto it = lanes_.find(name);
    bool draining = it != lanes_.end();
    if (!draining) it = lanes_.emplace(std::string(name), Lane{}).first;
    it->second.push_back(std::move(job));
    if (draining) return;
  }
  app.spawn([this, lane = std::string(name)] { drain(lane); });
}

void Lanes::drain(const std::string& name) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      auto it = lanes_.find(name);
      Lane& lane = it->second;
      if (lane.empty()) {
        lanes_.erase(it);
        return;
      }
      job = std::move(lane.front());
      lane.pop_front();
    }
    job();
  }
}

}  // namespace quillery::lib
