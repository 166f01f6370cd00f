#pragma once
// The full-text index of one brain: SQLite FTS5 database files in the index folder, one
// index per notes folder. It is kept across starts and brought up to date at open from a
// stat of every note; it is rebuilt whole only when it is missing, not ours, built for
// another folder or damaged. The index watcher keeps it current while the app runs.
// What the files hold: search/index_schema.h.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/result.h"
#include "search/index_build.h"
#include "search/index_reader.h"
#include "search/index_schema.h"
#include "search/index_update.h"
#include "search/index_writer.h"

namespace quillery::search {

// Holds the folder's writer lock for as long as it lives.
class IndexLock {
 public:
  IndexLock() = default;
  explicit IndexLock(int fd) : fd_(fd) {}
  IndexLock(IndexLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  IndexLock& operator=(IndexLock&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~IndexLock();

 private:
  int fd_ = -1;
};

struct SearchState {
  std::string index_path;  // the database file
  std::string notes_dir;   // the folder it indexes, exactly as given
  IndexOpening opening;
  // Set by whoever meets the trouble, read by the owner of the index at the next search.
  std::atomic<bool> damaged{false};  // a read or write found the file damaged
  std::atomic<bool> stale{false};    // changes could not be saved; the notes are ahead of it
  // Marks the index stale, with the error that kept the change out.
  void cannot_update(const std::string& error);
  // The error of the last change that could not be saved; empty when none.
  std::string update_error() const;
  std::shared_ptr<const IndexLock> lock;  // the folder's, shared by every open index in it
  mutable std::mutex trouble_mutex;        // guards update_error_
  std::mutex reader_mutex;  // the search command's side; never held with writer_mutex
  IndexReader reader;
  std::mutex writer_mutex;  // taken for the start-up rebuild and for each watcher event
  IndexWriter writer;

 private:
  std::string update_error_;
};

// Creates the index folder and takes its writer lock, held while the answer lives. A lock
// held by another process (or another opening in this one) fails with a text that says so.
Result<std::shared_ptr<const IndexLock>> lock_index_folder(const std::string& index_dir);

// The index kept for `notes_dir` in the locked folder, opened as the last run left it. Null
// when there is none worth keeping (missing, not ours, for another folder, damaged); an error
// when it is there but cannot be opened now (a read-only folder, a full disk).
Result<std::shared_ptr<SearchState>> open_kept_index(std::shared_ptr<const IndexLock> lock,
                                                     const std::string& index_dir, const std::string& notes_dir);

// Builds the index of `notes_dir` afresh, in place of whatever files are there, with
// `writers` writers (0: as many as its size asks for).
Result<std::shared_ptr<SearchState>> build_brain_index(std::shared_ptr<const IndexLock> lock,
                                                       const std::string& index_dir, const std::string& notes_dir,
                                                       IndexProgress* progress = nullptr, size_t writers = 0);

// Opens the index of `notes_dir` in the locked folder and brings it up to date with the
// notes below it, or rebuilds it (missing, not ours, for another folder, damaged). A kept
// index that cannot be brought up to date now (a full disk) is answered as it is, `stale`.
Result<std::shared_ptr<SearchState>> open_brain_index(std::shared_ptr<const IndexLock> lock,
                                                      const std::string& index_dir,
                                                      const std::string& notes_dir);

// Moves the index folder that earlier versions kept at `old_dir` to `new_dir`, unless
// there is one there already; then, or when it cannot be moved (another file system), the
// old folder's index files are removed, and the folder with them when nothing else is in it.
void move_index_folder(const std::string& old_dir, const std::string& new_dir);

// Both steps. The error text is complete for the user: "Failed to create search index: <cause>".
Result<std::shared_ptr<SearchState>> open_search_state(const std::string& index_dir,
                                                       const std::string& notes_dir);

}  // namespace quillery::search
