#pragma once
// Search of the active brain: the index of one notes folder and its watcher, pointed at
// another folder when the active brain changes. The index folder keeps one index file per
// brain folder, so switching back and forth only brings a kept index up to date.
//
// Every open runs on a worker thread of its own, so that neither start-up nor a brain switch
// waits for an index: a kept index answers searches at once while it is brought up to date;
// without one, searches answer how far its build has come. Nothing here stops the
// application: an index that cannot be opened is reported to the searches that need it and
// tried again by a later one.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.h"
#include "search/index_watcher.h"
#include "search/search_index.h"

namespace quillery::search {

// "Indexing 12,000 of 38,365 notes", or "Indexing notes" while they are still being found.
std::string indexing_text(size_t done, size_t total);

// The start of what searches answer while changes cannot be saved to the index; the
// cause follows.
inline constexpr std::string_view kCannotUpdate = "The search index cannot be updated: ";

class ActiveSearch {
 public:
  // Starts opening the index of `notes_dir` in `index_dir` on the worker and returns.
  // The error is "failed to spawn thread: <cause>".
  static Result<std::shared_ptr<ActiveSearch>> start(const std::string& index_dir, const std::string& notes_dir);

  ActiveSearch(const ActiveSearch&) = delete;
  ActiveSearch& operator=(const ActiveSearch&) = delete;
  // Stops the open in progress and the watcher, and waits for them.
  ~ActiveSearch();

  // The index that searches read now: a search holding it answers wholly from it, however
  // the active brain changes meanwhile. Without one, the text for the user that says why:
  // the indexing count, the cause of a failed open, which this call then tries again, or why
  // changes cannot be saved to the index (a full disk), which it then tries to bring up to
  // date. An index found damaged is rebuilt.
  Result<std::shared_ptr<SearchState>> current();

  // Points search at `notes_dir` (compared as text) unless it is there already. Searches
  // never see the previous folder's index again; the new one opens on the worker.
  void follow(const std::string& notes_dir);

  // Removes the index files of every notes folder not in `folders`; the followed one stays.
  // Done on the worker, once it holds the index folder's lock.
  void forget_others(const std::vector<std::string>& folders);

  // Waits until the work asked for so far is done; false when `limit` passed first.
  bool wait_until_settled(std::chrono::milliseconds limit);

 private:
  ActiveSearch(std::string index_dir, std::string notes_dir);
  void work();
  // One open of the wanted folder; `rebuild` replaces a kept index.
  void open_folder(const std::string& notes_dir, bool rebuild, const std::shared_ptr<IndexProgress>& progress);
  void remove_others(const std::vector<std::string>& folders);
  // Asks the worker for another open; under mutex_.
  void request_open(bool rebuild);

  const std::string index_dir_;
  std::shared_ptr<const IndexLock> lock_;  // the worker's; taken at the first open that can
  std::unique_ptr<IndexWatcher> watcher_;  // the worker's

  std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  std::string wanted_;                      // the folder searches should read
  std::shared_ptr<SearchState> current_;    // its index, once usable
  std::shared_ptr<IndexProgress> progress_;  // of the open in progress
  std::string error_;                       // why the last open of `wanted_` failed
  bool open_asked_ = false, rebuild_asked_ = false, busy_ = false, stop_ = false;
  bool watching_ = false;  // watcher_ runs
  std::optional<std::vector<std::string>> forget_;
  std::chrono::steady_clock::time_point retry_at_{};
  std::thread worker_;
};

}  // namespace quillery::search
