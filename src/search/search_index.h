#pragma once
// The full-text index of one brain: an SQLite FTS5 database in the index folder, rebuilt
// from the note files at every start and kept current by the index watcher.
//
// Layout: `documents` holds the stored fields (path unique, case kept, compared as text);
// `documents_fts` is an external-content FTS5 index over the same rows. Its `path` column
// holds one opaque token per path (see path_token) so that a `path:` query matches the
// whole path exactly; `filename`, `section` and `content` are lower-cased words with
// positions, diacritics folded so that "cafe" finds "café".
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "search/sqlite_db.h"

namespace quillery::search {

struct SearchDocument {
  std::string path;
  std::string filename;
  std::string section;
  std::string content;
};

// The document of the note at `note_path` (as walked or as reported) below `brain_root`.
SearchDocument make_document(const std::string& note_path, const std::string& brain_root,
                             std::string content);

// The single indexed token standing for a whole path value.
std::string path_token(std::string_view path);

// The only writer of an index. Changes collect in one open transaction until commit().
class IndexWriter {
 public:
  static Result<IndexWriter> attach(Database db);
  // Replaces any document with the same path.
  Result<void> add(const SearchDocument& doc);
  Result<void> delete_path(std::string_view path);
  Result<void> delete_all();
  // A failed commit rolls back what was pending.
  Result<void> commit();

 private:
  Result<void> begin();
  Database db_;
  Statement find_, insert_doc_, insert_fts_, delete_fts_, delete_doc_;
};

struct StoredDocument {
  std::string path, filename, section, content;
};

// Reads the last committed state; every call starts from the newest commit.
class IndexReader {
 public:
  static Result<IndexReader> attach(Database db);
  // The best `limit` documents for an FTS5 expression, best score first.
  Result<std::vector<StoredDocument>> top_documents(const std::string& fts_query, int limit);

 private:
  Database db_;
  Statement match_, load_;
};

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
  IndexLock lock;
  std::mutex reader_mutex;  // the search command's side; never held with writer_mutex
  IndexReader reader;
  std::mutex writer_mutex;  // taken for the start-up rebuild and for each watcher event
  IndexWriter writer;
};

// Creates the index folder, takes its writer lock, checks any index found there, rebuilds
// the index from the notes below `notes_dir` (none when it does not exist) and commits.
// The error text is complete for the user: "Failed to create search index: <cause>".
Result<std::shared_ptr<SearchState>> open_search_state(const std::string& index_dir,
                                                       const std::string& notes_dir);

// Empties the index, indexes the notes folder when it exists, commits.
Result<void> rebuild_search_index(IndexWriter& writer, const std::string& notes_dir);

// Walks `folder` (hidden folders skipped, each real folder once) and adds every ".md"
// note below it. Unreadable entries are left out; only a writer error is returned.
Result<void> index_notes_dir(const std::string& folder, IndexWriter& writer,
                             const std::string& brain_root);

// Reads one note (a path of any length) and adds its document without committing.
Result<void> index_note_file(IndexWriter& writer, const std::string& note_path,
                             const std::string& brain_root);

}  // namespace quillery::search
