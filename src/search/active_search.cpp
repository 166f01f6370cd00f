#include "search/active_search.h"

#include <dirent.h>
#include <unistd.h>

#include <set>

#include "platform/fs.h"
#include "platform/paths.h"

namespace quillery::search {

ActiveSearch::ActiveSearch(std::string index_dir, std::shared_ptr<const IndexLock> lock)
    : index_dir_(std::move(index_dir)), lock_(std::move(lock)) {}

ActiveSearch::~ActiveSearch() = default;

Result<std::shared_ptr<ActiveSearch>> ActiveSearch::open(const std::string& index_dir,
                                                        const std::string& notes_dir) {
  auto lock = lock_index_folder(index_dir);
  if (!lock) return fail("Failed to create search index: " + lock.error());
  std::shared_ptr<ActiveSearch> search(new ActiveSearch(index_dir, std::move(*lock)));
  std::lock_guard hold(search->switch_mutex_);
  if (auto r = search->open_folder(notes_dir); !r) return fail(r.error());
  return search;
}

std::shared_ptr<SearchState> ActiveSearch::current() const {
  std::lock_guard lock(current_mutex_);
  return current_;
}

Result<void> ActiveSearch::open_folder(const std::string& notes_dir) {
  // The old watcher leaves its index alone from here on. Its thread ends by itself within
  // a moment; it is waited for at the next switch, so this one does not wait for it.
  if (watcher_) watcher_->request_stop();
  retired_ = std::move(watcher_);
  notes_dir_ = notes_dir;
  auto publish = [this](std::shared_ptr<SearchState> state) {
    std::lock_guard lock(current_mutex_);
    current_ = std::move(state);
  };
  auto state = open_brain_index(lock_, index_dir_, notes_dir);
  if (!state) {
    publish(nullptr);
    return fail("Failed to create search index: " + state.error());
  }
  // A first start's default notes folder may not exist yet: nothing to watch, nothing to
  // report. Following the same folder once it exists starts its watcher.
  if (platform::exists(notes_dir)) {
    auto watcher = start_index_watcher(*state, notes_dir, notes_dir);
    if (!watcher) {
      publish(nullptr);
      return fail("failed to spawn thread: " + watcher.error());
    }
    watcher_ = std::move(*watcher);
  }
  publish(std::move(*state));
  return {};
}

Result<void> ActiveSearch::follow(const std::string& notes_dir) {
  std::lock_guard hold(switch_mutex_);
  if (notes_dir == notes_dir_ && current() && (watcher_ || !platform::exists(notes_dir))) return {};
  return open_folder(notes_dir);
}

void ActiveSearch::forget_others(const std::vector<std::string>& folders) {
  std::lock_guard hold(switch_mutex_);
  std::set<std::string> keep;
  for (const auto& f : folders) keep.insert(index_file_name(f));
  keep.insert(index_file_name(notes_dir_));
  DIR* d = ::opendir(index_dir_.c_str());
  if (!d) return;
  std::vector<std::string> gone;
  while (dirent* e = ::readdir(d)) {
    auto owner = index_file_owner(e->d_name);
    if (owner && !keep.count(*owner)) gone.emplace_back(e->d_name);
  }
  ::closedir(d);
  // A search still reading a removed index goes on from its open file.
  for (const auto& name : gone) ::unlink(platform::path::join(index_dir_, name).c_str());
}

}  // namespace quillery::search
