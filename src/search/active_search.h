#pragma once
// Search of the active brain: the index of one notes folder and its watcher, pointed at
// another folder when the active brain changes. The index folder keeps one index file per
// brain folder, so switching back and forth only brings a kept index up to date.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/result.h"
#include "search/index_watcher.h"
#include "search/search_index.h"

namespace quillery::search {

class ActiveSearch {
 public:
  // Takes the index folder's writer lock for the life of the object, opens the index of
  // `notes_dir` and starts its watcher. Errors are complete for the user:
  // "Failed to create search index: <cause>" or "failed to spawn thread: <cause>".
  static Result<std::shared_ptr<ActiveSearch>> open(const std::string& index_dir, const std::string& notes_dir);

  ActiveSearch(const ActiveSearch&) = delete;
  ActiveSearch& operator=(const ActiveSearch&) = delete;
  ~ActiveSearch();

  // The index that searches read now: a search holding it answers wholly from it, however
  // the active brain changes meanwhile. Null after a switch whose index could not be opened.
  std::shared_ptr<SearchState> current() const;

  // Points search at `notes_dir` (compared as text) unless it is there already: the
  // watcher stops, the folder's index is opened (updated or rebuilt) and its watcher
  // starts; searches move over in one step. On failure nothing is searched until a later
  // call succeeds; the error is complete as for open().
  Result<void> follow(const std::string& notes_dir);

  // Removes the index files of every notes folder not in `folders`; the followed one stays.
  void forget_others(const std::vector<std::string>& folders);

 private:
  ActiveSearch(std::string index_dir, std::shared_ptr<const IndexLock> lock);
  Result<void> open_folder(const std::string& notes_dir);

  const std::string index_dir_;
  const std::shared_ptr<const IndexLock> lock_;
  std::mutex switch_mutex_;  // one switch at a time; guards the members below
  std::string notes_dir_;
  std::unique_ptr<IndexWatcher> watcher_;
  std::unique_ptr<IndexWatcher> retired_;  // stopped, its thread perhaps still ending
  mutable std::mutex current_mutex_;  // held only to copy or replace current_
  std::shared_ptr<SearchState> current_;
};

}  // namespace quillery::search
