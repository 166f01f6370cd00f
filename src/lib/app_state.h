#pragma once
// The one application state the framework manages for the life of the process.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/lanes.h"

namespace quillery::search {
class ActiveSearch;
}

namespace quillery::lib {

// The last file opened from the desktop that lies inside a known brain.
struct PendingOpen {
  std::mutex mutex;
  std::optional<std::string> path;
};

struct AppState {
  std::shared_ptr<search::ActiveSearch> search;  // follows the active brain
  std::shared_ptr<PendingOpen> pending_open;
  std::shared_ptr<Lanes> lanes = std::make_shared<Lanes>();  // the commands run off the main loop
};

}  // namespace quillery::lib
