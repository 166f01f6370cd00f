#pragma once
// The full-text index of one brain: an SQLite FTS5 database file in the index folder, one
// file per notes folder. It is kept across starts and brought up to date at open from a
// stat of every note; it is rebuilt whole only when it is missing, not ours, built for
// another folder or damaged. The index watcher keeps it current while the app runs.
//
// Layout: `documents` holds the stored fields (path unique, case kept, compared as text)
// and the stat of the file each row was read from, under ids never given twice;
// `meta` the notes folder and the number of the last commit;
// `documents_fts` is an external-content FTS5 index over the same rows. Its `path` column
// holds one opaque token per path (see path_token) so that a `path:` query matches the
// whole path exactly; `filename`, `section` and `content` are lower-cased words with
// positions, diacritics folded so that "cafe" finds "café", and scripts written without
// spaces in characters and bigrams (search/tokenizer.h).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "search/fts_rank.h"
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

// The SQL that creates an index's tables (for tools that build one another way).
std::string_view index_schema();

// The single indexed token standing for a whole path value.
std::string path_token(std::string_view path);

// What a stat of a note file tells about its contents; equal stamps mean an unchanged file.
// `checked_ns` is the wall-clock time at which the stamp was taken.
struct NoteStamp {
  int64_t size = 0, mtime_ns = 0, ctime_ns = 0, inode = 0;
  int64_t checked_ns = 0;
  bool same_file_as(const NoteStamp& o) const {
    return size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns && inode == o.inode;
  }
  // A change made right after the stamp was taken may leave every field as it was (the
  // clock behind file times moves in ticks, or in whole seconds on some file systems);
  // such a stamp proves nothing at the next open.
  bool racy() const;
};

// The stored paths with the stamps of their files. The paths share one buffer, and find()
// hashes into a flat table: an index of many notes is read without an allocation for each.
struct StoredStamps {
  struct Row {
    size_t offset = 0, length = 0;
    NoteStamp stamp;
  };
  std::string paths;
  std::vector<Row> rows;
  std::string_view path(size_t i) const { return std::string_view(paths).substr(rows[i].offset, rows[i].length); }
  // Makes find() answer; after the rows are in place.
  void index_paths();
  // The row of `path`, or rows.size().
  size_t find(std::string_view path) const;

 private:
  std::vector<uint32_t> slots_;  // open addressing: row + 1, 0 for a free slot
};

// The only writer of an index. Changes collect in one open transaction until commit().
class IndexWriter {
 public:
  static Result<IndexWriter> attach(Database db);
  // Replaces any document with the same path.
  Result<void> add(const SearchDocument& doc, const NoteStamp& stamp);
  Result<void> delete_path(std::string_view path);
  Result<void> delete_all();
  // A failed commit rolls back what was pending.
  Result<void> commit();
  void rollback();
  // Every stored path with the stamp of its file; with a folder, only the paths below it.
  Result<StoredStamps> stamps(std::string_view below = {});
  Database& database() { return db_; }

 private:
  Result<void> begin();
  Database db_;
  Statement find_, insert_doc_, insert_fts_, delete_fts_, delete_doc_, bump_;
};

struct StoredDocument {
  std::string path, filename, section, content;
};

// Reads the last committed state; every call starts from the newest commit. A large index
// is ranked in parts of its row range on several connections at once: the scores do not
// depend on the range (they use the whole index's figures), so the best of each part,
// merged, are the best of all.
class IndexReader {
 public:
  static Result<IndexReader> open(const std::string& db_path);
  // The best `limit` documents for an FTS5 expression, best score first; equal scores in
  // row order.
  Result<std::vector<StoredDocument>> top_documents(const std::string& fts_query, int limit);

 private:
  struct Part {
    std::unique_ptr<RowSizes> sizes;  // before db: used by it to the end
    Database db;
    Statement generation, match;
  };
  struct Ranked {
    double rank;
    int64_t id;
  };
  Result<std::vector<Ranked>> rank_range(Part& part, const std::string& fts_query, int64_t from, int64_t to,
                                         int limit);
  Result<void> add_part();
  // Begins a read transaction; answers the number of the commit it sees.
  static Result<std::string> begin_read(Part& part);
  // Begins read transactions on as many parts (at most `most`) as the index's size asks
  // for and answers their number; 0 when they did not all see one commit.
  Result<size_t> begin_parts(size_t most, int64_t& max_id);
  void end_all();
  std::string db_path_;
  std::vector<Part> parts_;
  Statement max_id_, load_;  // on parts_[0]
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

// How an open brought the index up to date.
struct IndexOpening {
  bool rebuilt = false;   // built afresh from every note
  size_t read = 0;        // notes read (all of them when rebuilt)
  size_t deleted = 0;     // rows of vanished or changed notes removed
};

// What a long open tells while it runs, and how it is told to give up.
struct IndexProgress {
  std::atomic<size_t> done{0}, total{0};  // notes read of those to read; total 0 during the walk
  std::atomic<bool> cancel{false};
};

// The error of an open or update told to give up.
inline constexpr std::string_view kCancelled = "cancelled";

// True for an error that says the index file is damaged: the cure is a rebuild. Other
// errors (a full disk, a read-only folder) leave a kept index as it is.
bool is_damage_error(std::string_view error);

struct SearchState {
  std::string index_path;  // the database file
  std::string notes_dir;   // the folder it indexes, exactly as given
  IndexOpening opening;
  // Set by whoever meets the trouble, read by the owner of the index at the next search.
  std::atomic<bool> damaged{false};  // a read or write found the file damaged
  std::atomic<bool> stale{false};    // changes could not be saved; the notes are ahead of it
  std::shared_ptr<const IndexLock> lock;  // the folder's, shared by every open index in it
  std::mutex reader_mutex;  // the search command's side; never held with writer_mutex
  IndexReader reader;
  std::mutex writer_mutex;  // taken for the start-up rebuild and for each watcher event
  IndexWriter writer;
};

// Creates the index folder and takes its writer lock, held while the answer lives. A lock
// held by another process (or another opening in this one) fails with a text that says so.
Result<std::shared_ptr<const IndexLock>> lock_index_folder(const std::string& index_dir);

// The index file of a notes folder inside the index folder ("brain-<hash>.sqlite3").
std::string index_file_name(const std::string& notes_dir);
// For a file in the index folder that belongs to an index (the database, what SQLite and a
// rebuild leave beside it), that database's file name; nothing for any other file.
std::optional<std::string> index_file_owner(std::string_view name);

// The index kept for `notes_dir` in the locked folder, opened as the last run left it. Null
// when there is none worth keeping (missing, not ours, for another folder, damaged); an error
// when it is there but cannot be opened now (a read-only folder, a full disk).
Result<std::shared_ptr<SearchState>> open_kept_index(std::shared_ptr<const IndexLock> lock,
                                                     const std::string& index_dir, const std::string& notes_dir);

// Builds the index of `notes_dir` afresh, in place of whatever file is there.
Result<std::shared_ptr<SearchState>> build_brain_index(std::shared_ptr<const IndexLock> lock,
                                                       const std::string& index_dir, const std::string& notes_dir,
                                                       IndexProgress* progress = nullptr);

// Opens the index of `notes_dir` in the locked folder and brings it up to date with the
// notes below it, or rebuilds it (missing, not ours, for another folder, damaged). A kept
// index that cannot be brought up to date now (a full disk) is answered as it is, `stale`.
Result<std::shared_ptr<SearchState>> open_brain_index(std::shared_ptr<const IndexLock> lock,
                                                      const std::string& index_dir,
                                                      const std::string& notes_dir);

// Both steps. The error text is complete for the user: "Failed to create search index: <cause>".
Result<std::shared_ptr<SearchState>> open_search_state(const std::string& index_dir,
                                                       const std::string& notes_dir);

// Brings an index up to date with the notes below `notes_dir`: the walk of a rebuild, a
// stat compare per note, the new and changed notes read again and the vanished ones
// deleted, all in one commit.
// On failure nothing is committed.
Result<IndexOpening> update_search_index(IndexWriter& writer, const std::string& notes_dir,
                                         IndexProgress* progress = nullptr);

// The same for the notes below one folder of the brain, which appeared, went or was renamed
// as a whole: its notes are not reported one by one.
Result<IndexOpening> update_index_below(IndexWriter& writer, const std::string& folder,
                                        const std::string& brain_root);

// Empties the index, indexes the notes folder when it exists, commits.
Result<void> rebuild_search_index(IndexWriter& writer, const std::string& notes_dir,
                                  IndexProgress* progress = nullptr);

// Walks `folder` (hidden folders skipped, each real folder once) and adds every ".md"
// note below it. Unreadable entries are left out; only a writer error is returned.
Result<void> index_notes_dir(const std::string& folder, IndexWriter& writer,
                             const std::string& brain_root, IndexProgress* progress = nullptr);

// Reads one note (a path of any length) and adds its document without committing.
Result<void> index_note_file(IndexWriter& writer, const std::string& note_path,
                             const std::string& brain_root);

}  // namespace quillery::search
