#include "search/active_search.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <system_error>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/watcher.h"

namespace quillery::search {

namespace {

using Clock = std::chrono::steady_clock;

// A failed open, or an index whose changes could not be saved, is tried again by a search
// at most this often.
constexpr std::chrono::seconds kRetryPause{2};
// Indexing is background work: the window and the commands come first when the machine is
// busy. The threads an open starts (readers, the watcher) inherit it.
constexpr int kWorkerNice = 10;

std::string with_commas(size_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void report(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

std::string indexing_text(size_t done, size_t total) {
  if (total == 0) return "Indexing notes";
  return "Indexing " + with_commas(std::min(done, total)) + " of " + with_commas(total) + " notes";
}

ActiveSearch::ActiveSearch(std::string index_dir, std::string notes_dir)
    : index_dir_(std::move(index_dir)), wanted_(std::move(notes_dir)) {}

ActiveSearch::~ActiveSearch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    if (progress_) progress_->cancel = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  watcher_.reset();
}

Result<std::shared_ptr<ActiveSearch>> ActiveSearch::start(const std::string& index_dir, const std::string& notes_dir) {
  std::shared_ptr<ActiveSearch> search(new ActiveSearch(index_dir, notes_dir));
  {
    std::lock_guard lock(search->mutex_);
    search->request_open(false);
  }
  try {
    search->worker_ = std::thread([s = search.get()] { s->work(); });
  } catch (const std::system_error& e) {
    return fail("failed to spawn thread: " + platform::os_error_text(e.code().value()));
  }
  return search;
}

void ActiveSearch::request_open(bool rebuild) {
  open_asked_ = true;
  rebuild_asked_ = rebuild_asked_ || rebuild;
  // What the open in progress would give is not wanted any more.
  if (rebuild && progress_) progress_->cancel = true;
  changed_.notify_all();
}

void ActiveSearch::work() {
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || open_asked_ || (forget_ && lock_); });
    if (stop_) return;
    busy_ = true;
    if (open_asked_) {
      open_asked_ = false;
      bool rebuild = std::exchange(rebuild_asked_, false);
      std::string folder = wanted_;
      auto progress = std::make_shared<IndexProgress>();
      progress_ = progress;
      lock.unlock();
      open_folder(folder, rebuild, progress);
      lock.lock();
      if (progress_ == progress) progress_.reset();
    }
    if (forget_ && lock_) {
      auto folders = std::move(*forget_);
      forget_.reset();
      lock.unlock();
      remove_others(folders);
      lock.lock();
    }
    busy_ = false;
    changed_.notify_all();
  }
}

void ActiveSearch::open_folder(const std::string& folder, bool rebuild, const std::shared_ptr<IndexProgress>& progress) {
  // Answers false when another folder or another open was asked for meanwhile: then this
  // one's result is not shown.
  auto publish = [&](std::shared_ptr<SearchState> state, std::string error) {
    std::lock_guard lock(mutex_);
    if (wanted_ != folder || progress->cancel) return false;
    current_ = std::move(state);
    error_ = std::move(error);
    if (!error_.empty()) retry_at_ = Clock::now() + kRetryPause;
    return true;
  };
  auto give_up = [&](const std::string& error) {
    if (error == kCancelled) return;
    std::string text = "Failed to create search index: " + error;
    if (publish(nullptr, text)) report(text);
  };

  // The watch comes before the walk, so that a change made during the open is applied
  // once the open has committed.
  std::unique_ptr<platform::Debouncer> watch;
  if (platform::is_dir(folder)) watch = watch_folder(folder);
  // The previous watcher leaves its index alone from here on.
  watcher_.reset();
  {
    std::lock_guard hold(mutex_);
    watching_ = false;
  }
  if (!lock_) {
    auto lock = lock_index_folder(index_dir_);
    if (!lock) return give_up(lock.error());
    std::lock_guard hold(mutex_);
    lock_ = std::move(*lock);
  }

  std::shared_ptr<SearchState> state;
  if (!rebuild) {
    auto kept = open_kept_index(lock_, index_dir_, folder);
    if (!kept) return give_up(kept.error());
    state = std::move(*kept);
  }
  if (state) {
    // Searches read the kept index while it is brought up to date.
    if (!publish(state, "")) return;
    std::lock_guard hold(state->writer_mutex);
    auto update = update_search_index(state->writer, folder, progress.get());
    if (update) {
      state->opening = *update;
    } else if (update.error() == kCancelled) {
      return;
    } else if (is_damage_error(update.error())) {
      state = nullptr;
    } else {
      // A full disk, say: searches say that the index cannot be updated, and try again.
      state->cannot_update(update.error());
      report("Search index not brought up to date: " + update.error());
    }
  }
  if (!state) {
    if (!publish(nullptr, "")) return;
    auto built = build_brain_index(lock_, index_dir_, folder, progress.get());
    // The texts of every note passed through the build; give their memory back.
    malloc_trim(0);
    if (!built) return give_up(built.error());
    state = std::move(*built);
    if (!publish(state, "")) return;
  }
  auto watcher = start_index_watcher(state, std::move(watch), folder, folder);
  if (!watcher) {
    // Searches still work, without updates.
    report("failed to spawn thread: " + watcher.error());
    return;
  }
  watcher_ = std::move(*watcher);
  std::lock_guard hold(mutex_);
  watching_ = watcher_ != nullptr;
}

Result<std::shared_ptr<SearchState>> ActiveSearch::current() {
  std::lock_guard lock(mutex_);
  const bool idle = !busy_ && !open_asked_;
  const auto now = Clock::now();
  if (current_ && current_->damaged) {
    current_ = nullptr;
    request_open(true);
  }
  if (current_) {
    if (!current_->stale) return current_;
    if (idle && now >= retry_at_) {
      retry_at_ = now + kRetryPause;
      request_open(false);
    }
    // Its hits could be out of date without a sign of it: until a change can be saved again
    // (room on a full disk), searches say so.
    return fail(std::string(kCannotUpdate) + current_->update_error());
  }
  if (!error_.empty()) {
    std::string error = error_;
    if (idle && now >= retry_at_) request_open(false);
    return fail(error);
  }
  return fail(indexing_text(progress_ ? progress_->done.load() : 0, progress_ ? progress_->total.load() : 0));
}

void ActiveSearch::follow(const std::string& notes_dir) {
  std::lock_guard lock(mutex_);
  if (notes_dir == wanted_) {
    // A folder that did not exist at the open (a first start's default one) is watched
    // once it does; a failed open is tried again.
    bool unwatched = !watching_ && !busy_ && !open_asked_ && platform::is_dir(notes_dir);
    if (!error_.empty() || unwatched) request_open(false);
    return;
  }
  wanted_ = notes_dir;
  current_ = nullptr;
  error_.clear();
  watching_ = false;
  if (progress_) progress_->cancel = true;
  request_open(false);
}

void ActiveSearch::forget_others(const std::vector<std::string>& folders) {
  std::lock_guard lock(mutex_);
  forget_ = folders;
  changed_.notify_all();
}

void ActiveSearch::remove_others(const std::vector<std::string>& folders) {
  std::set<std::string> keep;
  for (const auto& f : folders) keep.insert(index_file_name(f));
  {
    std::lock_guard lock(mutex_);
    keep.insert(index_file_name(wanted_));
  }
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

bool ActiveSearch::wait_until_settled(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return !busy_ && !open_asked_ && !(forget_ && lock_); });
}

}  // namespace quillery::search
