#pragma once
// Keeps the index current while the application runs: every ".md" path that changes below
// the notes folder is deleted from the index, added again when it still exists, and
// committed, one event at a time, 500 ms after the path went quiet. A folder that appears,
// goes or is renamed brings the index up to date for the notes below it; when the notes
// folder itself goes away, its watch is set up again once it is back.
#include <memory>
#include <string>
#include <thread>

#include "platform/result.h"
#include "search/search_index.h"

namespace quillery::platform {
class Debouncer;
}

namespace quillery::search {

// The thread that applies the events of one watched folder to one index.
class IndexWatcher {
 public:
  struct Control;
  IndexWatcher(std::shared_ptr<Control> control, std::thread thread);
  IndexWatcher(const IndexWatcher&) = delete;
  IndexWatcher& operator=(const IndexWatcher&) = delete;
  // Stops and waits for the thread.
  ~IndexWatcher();
  // Once this returns, the watcher changes its index no more (an event being applied is
  // finished first); the thread itself ends within a moment, or at destruction.
  void request_stop();

 private:
  std::shared_ptr<Control> control_;
  std::thread thread_;
};

// Sets up the recursive watch of `watch_dir`, then starts the thread that applies its
// events. A watch that cannot be set up is reported on standard error ("Failed to watch
// directory ...") and is no error here: the application runs without updates (nullptr).
// The error is the system's text for a thread that cannot be started; the caller reports
// it as "failed to spawn thread: <text>".
Result<std::unique_ptr<IndexWatcher>> start_index_watcher(std::shared_ptr<SearchState> state,
                                                          std::string watch_dir, std::string brain_root);

// The recursive watch of `watch_dir`, set up now so that its events wait for a watcher that
// starts later (after an open of the index). Null when it cannot be set up (reported).
std::unique_ptr<platform::Debouncer> watch_folder(const std::string& watch_dir);

// The same thread over a watch set up earlier: the events gathered meanwhile come first.
// Without a watch, and without the folder, the thread waits for the folder to appear.
Result<std::unique_ptr<IndexWatcher>> start_index_watcher(std::shared_ptr<SearchState> state,
                                                          std::unique_ptr<platform::Debouncer> watch,
                                                          std::string watch_dir, std::string brain_root);

// The same on the calling thread: returns when the watch cannot be set up (reported) or
// when nothing is watched any more (the notes folder itself was removed).
void watch_notes_dir(const std::string& watch_dir, const std::string& brain_root,
                     const std::shared_ptr<SearchState>& state);

// One changed note path: delete, add again when it exists, commit.
void reindex_note(SearchState& state, const std::string& note_path, const std::string& brain_root);

// Marks the index by the error of a write to it: damaged, or behind the notes.
void note_write_error(SearchState& state, const std::string& error);

// `p` between double quotes with special characters escaped, as diagnostics show paths.
std::string quoted_path(std::string_view p);

}  // namespace quillery::search
