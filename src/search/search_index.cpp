#include "search/search_index.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <iterator>
#include <set>
#include <unordered_map>
#include <system_error>
#include <thread>

#include "platform/fd.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "platform/watcher.h"

namespace quillery::search {

namespace path = platform::path;

namespace {

constexpr const char* kLockName = "writer.lock";
constexpr std::string_view kFilePrefix = "brain-";
constexpr std::string_view kFileSuffix = ".sqlite3";
constexpr std::string_view kRebuildSuffix = ".rebuild";

// Identifies our index among SQLite files; bump the version with any schema change.
constexpr int64_t kApplicationId = 0x51494458;  // "QIDX"
constexpr int64_t kSchemaVersion = 4;

// The writer's memory: FTS5's buffer of pending terms and the page cache, far within the
// budget of 50,000,000 bytes. Larger ones build no faster: a pending-terms buffer of 32 MB
// made a first build half as slow again (its sorting outgrows the processor's caches), and
// a larger page cache did not help either.
constexpr int64_t kPendingTermsBytes = 1'048'576;
constexpr int64_t kPageCacheKiB = 2'000;

constexpr const char* kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE documents(
  id INTEGER PRIMARY KEY AUTOINCREMENT,  -- never given again: readers keep sizes by id
  path TEXT NOT NULL UNIQUE,
  filename TEXT NOT NULL,
  section TEXT NOT NULL,
  content TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  checked_ns INTEGER NOT NULL);
-- The stat compare at open reads this, not the table and its texts.
CREATE INDEX documents_stamp ON documents(path, size, mtime_ns, ctime_ns, inode, checked_ns);
CREATE VIRTUAL TABLE documents_fts USING fts5(
  path, filename, section, content,
  content='documents', content_rowid='id',
  tokenize='notes remove_diacritics 2');
)sql";

using platform::Fd;

int64_t ns(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

NoteStamp stamp_of(const struct stat& st) {
  NoteStamp s;
  s.size = static_cast<int64_t>(st.st_size);
  s.mtime_ns = ns(st.st_mtim);
  s.ctime_ns = ns(st.st_ctim);
  s.inode = static_cast<int64_t>(st.st_ino);
  return s;
}

int64_t now_ns() {
  struct timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return ns(t);
}

struct NoteText {
  std::string content;
  NoteStamp stamp;
};

Result<IndexLock> take_writer_lock(const std::string& index_dir) {
  std::string lock_path = path::join(index_dir, kLockName);
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(platform::os_error_text(errno));
  IndexLock lock(fd);
  // flock belongs to the open file, so even a second opening in this process conflicts.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return fail("another running instance is using the index (lock held on " +
                  platform::lossy_utf8(lock_path) + ")");
    return fail(platform::os_error_text(errno));
  }
  return lock;
}

uint64_t fnv1a(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

Result<void> configure_writer(Database& db) {
  return db.exec("PRAGMA cache_size = -" + std::to_string(kPageCacheKiB) + ";");
}

constexpr const char* kSqliteSuffixes[] = {"", "-journal", "-wal", "-shm"};

void remove_database_files(const std::string& db_path) {
  for (const char* suffix : kSqliteSuffixes) ::unlink((db_path + suffix).c_str());
}

// Builds the new index in a file of its own without journal or syncs (a crash leaves only
// that file, removed at the next start), then puts it in place with one rename.
Result<void> write_index_file(const std::string& db_path, const std::string& build_path,
                              const std::string& notes_dir, IndexProgress* progress) {
  {
    auto db = Database::open(build_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) return fail(db.error());
    if (auto r = db->exec("PRAGMA page_size = 16384; PRAGMA journal_mode = OFF;"
                          "PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;");
        !r)
      return r;
    if (auto r = configure_writer(*db); !r) return r;
    if (auto r = db->exec(kSchema); !r) return r;
    {
      auto meta = db->prepare("INSERT INTO meta(key, value) VALUES('notes_dir', ?1), ('generation', '0')");
      if (!meta) return fail(meta.error());
      meta->bind(1, notes_dir);
      if (auto done = meta->step(); !done) return fail(done.error());
    }
    if (auto r = db->exec("PRAGMA application_id = " + std::to_string(kApplicationId) +
                          "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";"
                          "INSERT INTO documents_fts(documents_fts, rank) VALUES('hashsize', " +
                          std::to_string(kPendingTermsBytes) + ");");
        !r)
      return r;
    auto writer = IndexWriter::attach(std::move(*db));
    if (!writer) return fail(writer.error());
    if (auto r = rebuild_search_index(*writer, notes_dir, progress); !r) return r;
  }
  {
    auto db = Database::open(build_path, SQLITE_OPEN_READWRITE);
    if (!db) return fail(db.error());
    if (auto r = db->exec("PRAGMA journal_mode = WAL;"); !r) return r;
  }
  Fd f(::open(build_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0 || ::fsync(f.fd) != 0) return fail(platform::os_error_text(errno));
  // A log left beside the old file would be replayed onto the new one.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string p = db_path + suffix;
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(platform::os_error_text(errno));
  }
  if (::rename(build_path.c_str(), db_path.c_str()) != 0) return fail(platform::os_error_text(errno));
  return {};
}

Result<void> build_index_file(const std::string& db_path, const std::string& notes_dir, IndexProgress* progress) {
  std::string build_path = db_path + std::string(kRebuildSuffix);
  remove_database_files(build_path);
  auto r = write_index_file(db_path, build_path, notes_dir, progress);
  if (!r) remove_database_files(build_path);
  return r;
}

// The notes below a folder: hidden folders skipped, each real folder once (a link back up
// ends there).
struct WalkedNote {
  std::string path;
  NoteStamp stamp;  // of the file the path leads to, links followed
  bool stamped = false;
};

struct Walk {
  std::vector<WalkedNote> notes;
};

// Runs body(i) for i in [0, n) on up to 8 threads, one for each `grain` items.
template <class F>
void parallel_for(size_t n, F body, size_t grain = 256) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < n;) body(i);
  };
  std::vector<std::thread> threads;
  unsigned extra = std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1;
  try {
    for (unsigned k = 0; k < extra && (k + 1) * grain < n; ++k) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // fewer helpers
  }
  work();
  for (auto& t : threads) t.join();
}

// Stamps the notes the walk did not; a note gone meanwhile is left out, as the walk would.
void stamp_notes(std::vector<WalkedNote>& notes) {
  parallel_for(notes.size(), [&](size_t i) {
    WalkedNote& n = notes[i];
    if (n.stamped) return;
    struct stat st{};
    int r = ::stat(n.path.c_str(), &st);
    if (r != 0 && errno == ENAMETOOLONG) {
      if (auto fd = platform::open_any_length(n.path, O_PATH)) {
        r = ::fstat(*fd, &st);
        ::close(*fd);
      }
    }
    if (r == 0 && !S_ISDIR(st.st_mode)) {
      n.stamp = stamp_of(st);
      n.stamped = true;
    }
  });
  std::erase_if(notes, [](const WalkedNote& n) { return !n.stamped; });
}

// Notes larger than this are left out of the index (with a line on standard error).
constexpr std::size_t kMaxIndexedNoteBytes = std::size_t{64} << 20;

// Only a regular file is read, so a FIFO or a device named like a note never stalls or
// floods the index. The stamp is taken before the read: a change during the read then
// shows at the next open.
Result<NoteText> read_note(const std::string& note_path) {
  NoteText note;
  note.stamp.checked_ns = now_ns();
  auto file = platform::read_regular_file(note_path, kMaxIndexedNoteBytes);
  if (!file) return fail(file.error());
  if (!platform::is_valid_utf8(file->content)) return fail(std::string(platform::kInvalidUtf8));
  int64_t checked = note.stamp.checked_ns;
  note.stamp = stamp_of(file->status);
  note.stamp.checked_ns = checked;
  note.content = std::move(file->content);
  return note;
}

// A note read off the writing thread.
struct PreparedNote {
  bool readable = false;
  SearchDocument doc;
  NoteStamp stamp;
};

// Reads notes on worker threads, a bounded distance ahead of the one thread that writes
// them to the index, and hands them over in list order. Work moves in chunks so that the
// threads meet rarely; only the chunks in flight hold texts.
class NotePreparer {
 public:
  NotePreparer(const std::vector<std::string>& paths, const std::string& root)
      : paths_(paths), root_(root), notes_(std::min(paths.size(), kSlots)),
        chunk_done_((paths.size() + kChunk - 1) / kChunk, 0) {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 9u) - 1;
    n = static_cast<unsigned>(std::min<size_t>(n, chunk_done_.size()));
    try {
      for (unsigned k = 0; k < n; ++k) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads, or none: take() then reads on the calling thread.
    }
  }
  ~NotePreparer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    space_.notify_all();
    for (auto& t : workers_) t.join();
  }

  // Called with i = 0, 1, 2, ... in order; valid until release(i).
  const PreparedNote& take(size_t i) {
    if (workers_.empty()) {
      prepare(i);
    } else if (i % kChunk == 0) {
      {
        std::unique_lock lock(mutex_);
        filled_.wait(lock, [&] { return chunk_done_[i / kChunk] != 0; });
        taken_ = i / kChunk;
      }
      space_.notify_all();
    }
    return notes_[i % kSlots];
  }
  void release(size_t i) {
    // Moved out whole, so that its texts are freed now: assigning an empty note would
    // keep their buffers allocated.
    PreparedNote gone = std::move(notes_[i % kSlots]);
    notes_[i % kSlots] = PreparedNote{};
  }

 private:
  static constexpr size_t kChunk = 64;
  static constexpr size_t kChunksAhead = 4;
  // Workers fill at most kChunksAhead chunks past the one being taken, and every chunk
  // before it is released: so many slots are never two notes at once.
  static constexpr size_t kSlots = (kChunksAhead + 1) * kChunk;

  void prepare(size_t i) {
    auto note = read_note(paths_[i]);
    if (!note) return;  // unreadable or not UTF-8: left out
    PreparedNote& slot = notes_[i % kSlots];
    slot.readable = true;
    slot.doc = make_document(paths_[i], root_, std::move(note->content));
    slot.stamp = note->stamp;
  }

  void work() {
    for (;;) {
      size_t c;
      {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return stop_ || next_ >= chunk_done_.size() || next_ <= taken_ + kChunksAhead; });
        if (stop_ || next_ >= chunk_done_.size()) return;
        c = next_++;
      }
      size_t end = std::min(paths_.size(), (c + 1) * kChunk);
      for (size_t i = c * kChunk; i < end; ++i) prepare(i);
      {
        std::lock_guard lock(mutex_);
        chunk_done_[c] = 1;
      }
      filled_.notify_one();
    }
  }

  const std::vector<std::string>& paths_;
  const std::string& root_;
  std::vector<PreparedNote> notes_;
  std::vector<char> chunk_done_;
  std::mutex mutex_;
  std::condition_variable filled_, space_;
  size_t next_ = 0, taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

IndexLock::~IndexLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view index_schema() { return kSchema; }

std::string path_token(std::string_view p) {
  // FNV-1a, 64 bits: stable across runs, and collisions among one brain's paths are
  // beyond reach. The leading letter keeps the token a word for the tokenizer.
  char buf[24];
  std::snprintf(buf, sizeof buf, "p%016llx", static_cast<unsigned long long>(fnv1a(p)));
  return buf;
}

bool NoteStamp::racy() const {
  // File times come from a clock that advances in ticks of a few milliseconds; a file
  // system that keeps whole seconds only may be up to two seconds behind.
  constexpr int64_t kTick = 100'000'000;
  int64_t coarse = ctime_ns % 1'000'000'000 == 0 ? 2'000'000'000 : 0;
  return ctime_ns + coarse + kTick >= checked_ns;
}

SearchDocument make_document(const std::string& note_path, const std::string& brain_root,
                             std::string content) {
  SearchDocument doc;
  doc.path = platform::lossy_utf8(note_path);
  if (platform::is_valid_utf8(path::file_name(note_path))) doc.filename = path::file_stem(note_path);
  if (auto rest = path::strip_prefix(note_path, brain_root)) {
    std::string first = rest->substr(0, rest->find('/'));
    if (platform::is_valid_utf8(first)) doc.section = std::move(first);
  }
  doc.content = std::move(content);
  return doc;
}

Result<IndexWriter> IndexWriter::attach(Database db) {
  IndexWriter w;
  w.db_ = std::move(db);
  struct {
    Statement* stmt;
    const char* sql;
  } stmts[] = {
      {&w.find_, "SELECT id, filename, section, content FROM documents WHERE path = ?1"},
      {&w.insert_doc_,
       "INSERT INTO documents(path, filename, section, content, size, mtime_ns, ctime_ns, inode, checked_ns) "
       "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"},
      {&w.insert_fts_,
       "INSERT INTO documents_fts(rowid, path, filename, section, content) "
       "VALUES(?1, ?2, ?3, ?4, ?5)"},
      {&w.delete_fts_,
       "INSERT INTO documents_fts(documents_fts, rowid, path, filename, section, content) "
       "VALUES('delete', ?1, ?2, ?3, ?4, ?5)"},
      {&w.delete_doc_, "DELETE FROM documents WHERE id = ?1"},
      {&w.bump_, "UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'generation'"},
  };
  for (auto& s : stmts) {
    auto st = w.db_.prepare(s.sql);
    if (!st) return fail(st.error());
    *s.stmt = std::move(*st);
  }
  return w;
}

Result<void> IndexWriter::begin() {
  if (db_.in_transaction()) return {};
  if (auto r = db_.exec("BEGIN IMMEDIATE"); !r) return r;
  // Every commit gets a number of its own, so that readers can tell they saw the same one.
  auto done = bump_.step();
  bump_.reset();
  if (!done) {
    (void)db_.exec("ROLLBACK");
    return fail(done.error());
  }
  return {};
}

Result<void> IndexWriter::add(const SearchDocument& doc, const NoteStamp& stamp) {
  if (auto r = delete_path(doc.path); !r) return r;
  insert_doc_.bind(1, doc.path).bind(2, doc.filename).bind(3, doc.section).bind(4, doc.content);
  insert_doc_.bind(5, stamp.size).bind(6, stamp.mtime_ns).bind(7, stamp.ctime_ns).bind(8, stamp.inode);
  insert_doc_.bind(9, stamp.checked_ns);
  auto done = insert_doc_.step();
  insert_doc_.reset();
  if (!done) return fail(done.error());
  int64_t id = db_.last_insert_rowid();
  std::string token = path_token(doc.path);  // bound without a copy: must outlive step()
  insert_fts_.bind(1, id).bind(2, token).bind(3, doc.filename).bind(4, doc.section).bind(5, doc.content);
  done = insert_fts_.step();
  insert_fts_.reset();
  if (!done) {
    // A stored row the index never saw would later be "deleted" from the index with values
    // it does not hold, which damages it.
    delete_doc_.bind(1, id);
    (void)delete_doc_.step();
    delete_doc_.reset();
    return fail(done.error());
  }
  return {};
}

Result<void> IndexWriter::delete_path(std::string_view p) {
  if (auto r = begin(); !r) return r;
  find_.bind(1, p);
  auto row = find_.step();
  if (!row) {
    find_.reset();
    return fail(row.error());
  }
  if (!*row) {
    find_.reset();
    return {};
  }
  int64_t id = find_.int64(0);
  // The index forgets a row only when given the values it indexed.
  std::string token = path_token(p);
  delete_fts_.bind(1, id).bind(2, token).bind(3, find_.text(1)).bind(4, find_.text(2)).bind(5, find_.text(3));
  auto done = delete_fts_.step();
  delete_fts_.reset();
  find_.reset();
  if (!done) return fail(done.error());
  delete_doc_.bind(1, id);
  done = delete_doc_.step();
  delete_doc_.reset();
  if (!done) return fail(done.error());
  return {};
}

Result<void> IndexWriter::delete_all() {
  if (auto r = begin(); !r) return r;
  return db_.exec("DELETE FROM documents; INSERT INTO documents_fts(documents_fts) VALUES('delete-all');");
}

Result<void> IndexWriter::commit() {
  if (!db_.in_transaction()) return {};
  auto r = db_.exec("COMMIT");
  if (!r && db_.in_transaction()) (void)db_.exec("ROLLBACK");
  return r;
}

void IndexWriter::rollback() {
  if (db_.in_transaction()) (void)db_.exec("ROLLBACK");
}

void StoredStamps::index_paths() {
  size_t size = 16;
  while (size < rows.size() * 2) size *= 2;
  slots_.assign(size, 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    size_t slot = std::hash<std::string_view>{}(path(i)) & (size - 1);
    while (slots_[slot]) slot = (slot + 1) & (size - 1);
    slots_[slot] = static_cast<uint32_t>(i + 1);
  }
}

size_t StoredStamps::find(std::string_view p) const {
  if (slots_.empty()) return rows.size();
  size_t mask = slots_.size() - 1;
  for (size_t slot = std::hash<std::string_view>{}(p) & mask; slots_[slot]; slot = (slot + 1) & mask)
    if (path(slots_[slot] - 1) == p) return slots_[slot] - 1;
  return rows.size();
}

Result<StoredStamps> IndexWriter::stamps(std::string_view below) {
  std::string sql = "SELECT path, size, mtime_ns, ctime_ns, inode, checked_ns FROM documents";
  // Paths below the folder sort between "<folder>/" and "<folder>0" ('0' follows '/').
  std::string from, to;
  if (!below.empty()) {
    sql += " WHERE path >= ?1 AND path < ?2";
    from = std::string(below) + "/";
    to = std::string(below) + "0";
  }
  auto st = db_.prepare(sql);
  if (!st) return fail(st.error());
  if (!below.empty()) st->bind(1, from).bind(2, to);
  StoredStamps out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    std::string_view p = st->text(0);
    out.rows.push_back({out.paths.size(), p.size(),
                        NoteStamp{st->int64(1), st->int64(2), st->int64(3), st->int64(4), st->int64(5)}});
    out.paths += p;
  }
  out.index_paths();
  return out;
}

namespace {

// Below this many rows one connection ranks faster than several.
constexpr int64_t kRowsPerPart = 2048;

unsigned reader_parts() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

}  // namespace

Result<void> IndexReader::add_part() {
  auto db = Database::open(db_path_, SQLITE_OPEN_READONLY);
  if (!db) return fail(db.error());
  Part part{std::make_unique<RowSizes>(), std::move(*db), {}, {}};
  if (auto reg = register_fast_bm25(part.db, part.sizes.get()); !reg) return fail(reg.error());
  auto generation = part.db.prepare("SELECT value FROM meta WHERE key = 'generation'");
  if (!generation) return fail(generation.error());
  auto match = part.db.prepare(
      "SELECT rowid, fast_bm25(documents_fts) AS score FROM documents_fts "
      "WHERE documents_fts MATCH ?1 AND rowid >= ?2 AND rowid <= ?3 ORDER BY score, rowid LIMIT ?4");
  if (!match) return fail(match.error());
  part.generation = std::move(*generation);
  part.match = std::move(*match);
  parts_.push_back(std::move(part));
  return {};
}

Result<IndexReader> IndexReader::open(const std::string& db_path) {
  IndexReader r;
  r.db_path_ = db_path;
  if (auto p = r.add_part(); !p) return fail(p.error());
  auto max_id = r.parts_[0].db.prepare("SELECT max(id) FROM documents");
  if (!max_id) return fail(max_id.error());
  auto load = r.parts_[0].db.prepare("SELECT path, filename, section, content FROM documents WHERE id = ?1");
  if (!load) return fail(load.error());
  r.max_id_ = std::move(*max_id);
  r.load_ = std::move(*load);
  return r;
}

Result<std::string> IndexReader::begin_read(Part& p) {
  if (auto r = p.db.exec("BEGIN"); !r) return fail(r.error());
  // The first read fixes the commit this transaction sees.
  auto row = p.generation.step();
  std::string seen = row && *row ? std::string(p.generation.text(0)) : std::string();
  p.generation.reset();
  if (!row) return fail(row.error());
  return seen;
}

Result<size_t> IndexReader::begin_parts(size_t most, int64_t& max_id) {
  auto first = begin_read(parts_[0]);
  if (!first) return fail(first.error());
  auto m = max_id_.step();
  max_id = m && *m ? max_id_.int64(0) : 0;
  max_id_.reset();
  if (!m) return fail(m.error());
  // Connections are opened when the index first grows large enough to need them; one
  // that cannot be opened only means fewer parts.
  size_t parts = std::clamp<size_t>(static_cast<size_t>(max_id / kRowsPerPart), 1, most);
  while (parts_.size() < parts && add_part()) {
  }
  parts = std::min(parts, parts_.size());
  for (size_t k = 1; k < parts; ++k) {
    auto seen = begin_read(parts_[k]);
    if (!seen) return fail(seen.error());
    if (*seen != *first) return 0;
  }
  return parts;
}

void IndexReader::end_all() {
  for (auto& p : parts_)
    if (p.db.in_transaction()) (void)p.db.exec("COMMIT");
}

Result<std::vector<IndexReader::Ranked>> IndexReader::rank_range(Part& part, const std::string& fts_query,
                                                                  int64_t from, int64_t to, int limit) {
  std::vector<Ranked> out;
  part.match.bind(1, fts_query).bind(2, from).bind(3, to).bind(4, static_cast<int64_t>(limit));
  for (;;) {
    auto row = part.match.step();
    if (!row) {
      part.match.reset();
      return fail(row.error());
    }
    if (!*row) break;
    out.push_back({part.match.real(1), part.match.int64(0)});
  }
  part.match.reset();
  return out;
}

Result<std::vector<StoredDocument>> IndexReader::top_documents(const std::string& fts_query, int limit) {
  // Every part reads the same commit, and the stored values come from it too. A commit
  // landing between the parts' first reads is seen by some of them only: then again.
  size_t most = reader_parts(), parts = 0;
  int64_t max_id = 0;
  for (int attempt = 0;; ++attempt) {
    auto begun = begin_parts(most, max_id);
    if (!begun) {
      end_all();
      return fail(begun.error());
    }
    if (*begun) {
      parts = *begun;
      break;
    }
    end_all();
    if (attempt == 2) most = 1;  // a steady stream of commits: one connection sees one
  }
  // parts_[k] ranks the rows from bounds[k] to bounds[k + 1] - 1; the ends are open.
  std::vector<int64_t> bounds(parts + 1);
  bounds[0] = std::numeric_limits<int64_t>::min();
  for (size_t k = 1; k < parts; ++k) bounds[k] = 1 + max_id / static_cast<int64_t>(parts) * static_cast<int64_t>(k);
  bounds[parts] = std::numeric_limits<int64_t>::max();
  std::vector<Result<std::vector<Ranked>>> ranked(parts);
  auto run = [&](size_t k) {
    int64_t to = k + 1 == parts ? bounds[parts] : bounds[k + 1] - 1;
    ranked[k] = rank_range(parts_[k], fts_query, bounds[k], to, limit);
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t k = 1; k < parts; ++k) helpers.emplace_back(run, k);
  } catch (const std::system_error&) {
    // fewer helpers: the rest is ranked here
  }
  run(0);
  for (size_t k = 1 + helpers.size(); k < parts; ++k) run(k);
  for (auto& t : helpers) t.join();
  std::vector<Ranked> all;
  for (auto& r : ranked) {
    if (!r) {
      end_all();
      return fail(r.error());
    }
    all.insert(all.end(), r->begin(), r->end());
  }
  auto better = [](const Ranked& a, const Ranked& b) { return a.rank < b.rank || (a.rank == b.rank && a.id < b.id); };
  std::sort(all.begin(), all.end(), better);
  if (all.size() > static_cast<size_t>(std::max(limit, 0))) all.resize(static_cast<size_t>(std::max(limit, 0)));

  std::vector<StoredDocument> docs;
  for (const Ranked& r : all) {
    load_.bind(1, r.id);
    auto row = load_.step();
    if (row && *row)
      docs.push_back({std::string(load_.text(0)), std::string(load_.text(1)), std::string(load_.text(2)),
                      std::string(load_.text(3))});
    load_.reset();
    if (!row) {
      end_all();
      return fail(row.error());
    }
  }
  end_all();
  return docs;
}

Result<void> rebuild_search_index(IndexWriter& writer, const std::string& notes_dir, IndexProgress* progress) {
  if (auto r = writer.delete_all(); !r) return r;
  if (platform::is_dir(notes_dir)) {
    if (auto r = index_notes_dir(notes_dir, writer, notes_dir, progress); !r) return r;
  }
  return writer.commit();
}

namespace {

bool cancelled(const IndexProgress* progress) { return progress && progress->cancel; }

bool hidden_folder(std::string_view name) { return name.front() == '.' && platform::is_valid_utf8(name); }
bool is_note(const platform::WalkEntry& e) {
  using Kind = platform::WalkEntry::Kind;
  return e.kind != Kind::unknown && e.kind != Kind::folder && path::has_md_extension(e.name);
}

// Visits the notes below `folder` as the walk of index_notes_dir finds them; an unlistable
// folder gives none. A cancelled walk lists no further folders. With `saw_link`, a folder
// reached through a link sets it, and from then on no further folders are listed either.
template <class F>
void for_each_note(const std::string& folder, const IndexProgress* progress, F visit,
                   std::atomic<bool>* saw_link = nullptr) {
  platform::WalkRules rules;
  rules.skip_folder = hidden_folder;
  rules.links = platform::WalkRules::Links::each_folder_once;
  if (progress || saw_link)
    rules.before_listing = [progress, saw_link](int, const std::string&) {
      return !cancelled(progress) && !(saw_link && *saw_link);
    };
  (void)platform::walk_tree(folder, rules, [&](const platform::WalkEntry& e) {
    if (saw_link && e.kind == platform::WalkEntry::Kind::folder && e.is_link) *saw_link = true;
    if (is_note(e)) visit(e);
  });
}

void add_walked(Walk& walk, const platform::WalkEntry& e) {
  // A plain file as listed is stamped later, by several threads at once (stamp_notes).
  if (e.target)
    walk.notes.push_back({e.path(), stamp_of(*e.target), true});
  else
    walk.notes.push_back({e.path(), {}, false});
}

// The notes below `folder` with their stamps.
Walk walk_notes(const std::string& folder, const IndexProgress* progress, std::atomic<bool>* saw_link = nullptr) {
  Walk walk;
  for_each_note(folder, progress, [&](const platform::WalkEntry& e) { add_walked(walk, e); }, saw_link);
  return walk;
}

// The same notes, the folders of the top level walked on several threads at once: an
// update of an unchanged brain is mostly this walk. Without folder links every folder has
// one path, so the parts find exactly what one walk finds; a brain with folder links is
// walked as one, so that a linked folder is found under the same path as by a rebuild.
Walk walk_notes_in_parallel(const std::string& root, const IndexProgress* progress) {
  std::atomic<bool> saw_link{false};
  Walk walk;  // the notes of the top level, then those of each folder in listing order
  std::vector<std::string> folders;
  platform::WalkRules top;
  top.skip_folder = [](std::string_view) { return true; };  // visited here, walked below
  (void)platform::walk_tree(root, top, [&](const platform::WalkEntry& e) {
    if (is_note(e)) add_walked(walk, e);
    if (e.kind != platform::WalkEntry::Kind::folder || hidden_folder(e.name)) return;
    if (e.is_link) saw_link = true;
    folders.push_back(e.path());
  });
  std::vector<Walk> parts(folders.size());
  if (!saw_link)
    parallel_for(folders.size(), [&](size_t i) { parts[i] = walk_notes(folders[i], progress, &saw_link); }, 1);
  if (saw_link) return walk_notes(root, progress);
  for (auto& part : parts) std::move(part.notes.begin(), part.notes.end(), std::back_inserter(walk.notes));
  return walk;
}

// Reads `paths` in parallel and adds the readable ones in list order.
Result<void> add_notes(IndexWriter& writer, const std::vector<std::string>& paths, const std::string& root,
                       IndexProgress* progress) {
  if (progress) {
    progress->done = 0;
    progress->total = paths.size();
  }
  NotePreparer notes(paths, root);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (cancelled(progress)) return fail(std::string(kCancelled));
    const PreparedNote& n = notes.take(i);
    if (n.readable) {
      if (auto r = writer.add(n.doc, n.stamp); !r) return r;
    }
    notes.release(i);
    if (progress) ++progress->done;
  }
  return {};
}

}  // namespace

Result<void> index_notes_dir(const std::string& folder, IndexWriter& writer, const std::string& brain_root,
                             IndexProgress* progress) {
  // Only the paths: a build reads every note, and takes its stamp then.
  std::vector<std::string> paths;
  for_each_note(folder, progress, [&](const platform::WalkEntry& e) { paths.push_back(e.path()); });
  if (cancelled(progress)) return fail(std::string(kCancelled));
  return add_notes(writer, paths, brain_root, progress);
}

namespace {

// The stat compare of the notes below `folder` (the whole brain when it is the root) with
// what the index holds for them; the new and changed notes are read again and the vanished
// ones deleted, all in one commit.
Result<IndexOpening> update_below(IndexWriter& writer, const std::string& folder, const std::string& root,
                                  IndexProgress* progress) {
  // The stored stamps are read while the folder is walked.
  Result<StoredStamps> stored;
  const std::string below = folder == root ? std::string() : platform::lossy_utf8(folder);
  auto load = [&] { stored = writer.stamps(below); };
  std::thread loader;
  try {
    loader = std::thread(load);
  } catch (const std::system_error&) {
    load();
  }
  Walk walk;
  if (platform::is_dir(folder)) walk = folder == root ? walk_notes_in_parallel(folder, progress) : walk_notes(folder, progress);
  stamp_notes(walk.notes);
  if (loader.joinable()) loader.join();
  if (!stored) return fail(stored.error());
  if (cancelled(progress)) return fail(std::string(kCancelled));

  // Rows are keyed by the lossy path, so two walked names can share a row; the rebuild
  // keeps the last readable one, which only reading them all again decides. Names that are
  // UTF-8 are unique as the walk finds them, so only lossy ones can share a key.
  std::vector<std::string_view> keys;
  std::vector<std::string> lossy;  // the keys of names that are not UTF-8
  keys.reserve(walk.notes.size());
  lossy.reserve(walk.notes.size());  // never moves: keys point into it
  for (const auto& n : walk.notes) {
    if (platform::is_valid_utf8(n.path)) {
      keys.push_back(n.path);
    } else {
      keys.push_back(lossy.emplace_back(platform::lossy_utf8(n.path)));
    }
  }
  std::unordered_map<std::string_view, int> shared;  // how many walked names give a key
  if (!lossy.empty()) {
    for (auto k : keys) ++shared[k];
  }
  auto alone = [&](std::string_view key) { return lossy.empty() || shared[key] == 1; };

  const StoredStamps& have = *stored;
  std::vector<char> matched(have.rows.size(), 0);  // a walked name reached the row
  std::vector<std::string> to_read;
  std::vector<std::string_view> drop;
  for (size_t i = 0; i < keys.size(); ++i) {
    size_t row = have.find(keys[i]);
    bool found = row < have.rows.size() && !matched[row];
    if (found) matched[row] = 1;
    if (found && alone(keys[i]) && have.rows[row].stamp.same_file_as(walk.notes[i].stamp) &&
        !have.rows[row].stamp.racy())
      continue;
    to_read.push_back(walk.notes[i].path);
    if (found) drop.push_back(have.path(row));  // dropped once, and not again as vanished
  }
  for (size_t row = 0; row < have.rows.size(); ++row)
    if (!matched[row]) drop.push_back(have.path(row));

  IndexOpening out;
  out.read = to_read.size();
  out.deleted = drop.size();
  if (to_read.empty() && drop.empty()) return out;
  auto written = [&]() -> Result<void> {
    for (auto p : drop)
      if (auto r = writer.delete_path(p); !r) return r;
    if (auto r = add_notes(writer, to_read, root, progress); !r) return r;
    return writer.commit();
  }();
  if (!written) {
    writer.rollback();
    return fail(written.error());
  }
  return out;
}

}  // namespace

Result<IndexOpening> update_search_index(IndexWriter& writer, const std::string& notes_dir, IndexProgress* progress) {
  return update_below(writer, notes_dir, notes_dir, progress);
}

Result<IndexOpening> update_index_below(IndexWriter& writer, const std::string& folder,
                                        const std::string& brain_root) {
  return update_below(writer, folder, brain_root, nullptr);
}

Result<void> index_note_file(IndexWriter& writer, const std::string& note_path, const std::string& brain_root) {
  auto note = read_note(note_path);
  if (!note) return fail(note.error());
  return writer.add(make_document(note_path, brain_root, std::move(note->content)), note->stamp);
}

std::string index_file_name(const std::string& notes_dir) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a(notes_dir)));
  return std::string(kFilePrefix) + buf + std::string(kFileSuffix);
}

std::optional<std::string> index_file_owner(std::string_view name) {
  // Index files of earlier versions were all named so.
  constexpr std::string_view kOldName = "index.sqlite3";
  std::string_view base;
  if (name.starts_with(kOldName)) {
    base = kOldName;
  } else if (name.starts_with(kFilePrefix) && name.size() >= kFilePrefix.size() + 16 + kFileSuffix.size() &&
             name.substr(kFilePrefix.size() + 16, kFileSuffix.size()) == kFileSuffix) {
    base = name.substr(0, kFilePrefix.size() + 16 + kFileSuffix.size());
  } else {
    return std::nullopt;
  }
  std::string_view rest = name.substr(base.size());
  if (rest.starts_with(kRebuildSuffix)) rest.remove_prefix(kRebuildSuffix.size());
  for (std::string_view suffix : kSqliteSuffixes)
    if (rest == suffix) return std::string(base);
  return std::nullopt;
}

Result<std::shared_ptr<const IndexLock>> lock_index_folder(const std::string& index_dir) {
  if (auto r = platform::create_dirs(index_dir); !r) return fail(r.error());
  auto lock = take_writer_lock(index_dir);
  if (!lock) return fail(lock.error());
  return std::make_shared<const IndexLock>(std::move(*lock));
}

namespace {

Result<Database> open_writer_connection(const std::string& db_path) {
  auto db = Database::open(db_path, SQLITE_OPEN_READWRITE);
  if (!db) return fail(db.error());
  if (auto r = db->exec("PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = 16777216;"
                        "PRAGMA busy_timeout = 5000;");
      !r)
    return fail(r.error());
  if (auto r = configure_writer(*db); !r) return fail(r.error());
  return db;
}

Result<IndexWriter> open_writer(const std::string& db_path) {
  auto db = open_writer_connection(db_path);
  if (!db) return fail(db.error());
  return IndexWriter::attach(std::move(*db));
}

// True when the file holds our current schema, built for exactly this notes folder.
Result<bool> is_index_of(Database& db, const std::string& notes_dir) {
  auto app = db.query_int("PRAGMA application_id");
  if (!app) return fail(app.error());
  auto version = db.query_int("PRAGMA user_version");
  if (!version) return fail(version.error());
  if (*app != kApplicationId || *version != kSchemaVersion) return false;
  auto st = db.prepare("SELECT value FROM meta WHERE key = 'notes_dir'");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  return *row && st->text(0) == notes_dir;
}

std::shared_ptr<SearchState> new_state(std::shared_ptr<const IndexLock> lock, const std::string& index_dir,
                                       const std::string& notes_dir) {
  auto state = std::make_shared<SearchState>();
  state->lock = std::move(lock);
  state->notes_dir = notes_dir;
  state->index_path = path::join(index_dir, index_file_name(notes_dir));
  return state;
}

}  // namespace

bool is_damage_error(std::string_view error) {
  for (int code : {SQLITE_CORRUPT, SQLITE_NOTADB})
    if (error.find(sqlite3_errstr(code)) != std::string_view::npos) return true;
  return false;
}

Result<std::shared_ptr<SearchState>> open_kept_index(std::shared_ptr<const IndexLock> lock,
                                                     const std::string& index_dir, const std::string& notes_dir) {
  auto state = new_state(std::move(lock), index_dir, notes_dir);
  if (!platform::exists(state->index_path)) return nullptr;
  auto db = open_writer_connection(state->index_path);
  auto ours = db ? is_index_of(*db, notes_dir) : fail(db.error());
  if (!ours) {
    if (is_damage_error(ours.error())) return nullptr;
    return fail(ours.error());
  }
  if (!*ours) return nullptr;
  // Ours, yet without the tables of its version: as good as damaged.
  auto writer = IndexWriter::attach(std::move(*db));
  if (!writer) return nullptr;
  auto reader = IndexReader::open(state->index_path);
  if (!reader) {
    if (is_damage_error(reader.error())) return nullptr;
    return fail(reader.error());
  }
  state->writer = std::move(*writer);
  state->reader = std::move(*reader);
  return state;
}

Result<std::shared_ptr<SearchState>> build_brain_index(std::shared_ptr<const IndexLock> lock,
                                                       const std::string& index_dir, const std::string& notes_dir,
                                                       IndexProgress* progress) {
  auto state = new_state(std::move(lock), index_dir, notes_dir);
  if (auto r = build_index_file(state->index_path, notes_dir, progress); !r) return fail(r.error());
  auto writer = open_writer(state->index_path);
  if (!writer) return fail(writer.error());
  auto rows = writer->database().query_int("SELECT count(*) FROM documents");
  if (!rows) return fail(rows.error());
  auto reader = IndexReader::open(state->index_path);
  if (!reader) return fail(reader.error());
  state->writer = std::move(*writer);
  state->reader = std::move(*reader);
  state->opening = {true, static_cast<size_t>(*rows), 0};
  return state;
}

Result<std::shared_ptr<SearchState>> open_brain_index(std::shared_ptr<const IndexLock> lock,
                                                      const std::string& index_dir,
                                                      const std::string& notes_dir) {
  auto kept = open_kept_index(lock, index_dir, notes_dir);
  if (!kept) return fail(kept.error());
  if (*kept) {
    auto update = update_search_index((*kept)->writer, notes_dir);
    if (update) {
      (*kept)->opening = *update;
      return *kept;
    }
    // Only a damaged file is replaced: one that cannot be written now (a full disk) still
    // answers searches with what it holds.
    if (!is_damage_error(update.error())) {
      (*kept)->stale = true;
      return *kept;
    }
  }
  return build_brain_index(std::move(lock), index_dir, notes_dir);
}

Result<std::shared_ptr<SearchState>> open_search_state(const std::string& index_dir,
                                                       const std::string& notes_dir) {
  auto lock = lock_index_folder(index_dir);
  if (!lock) return fail("Failed to create search index: " + lock.error());
  auto state = open_brain_index(std::move(*lock), index_dir, notes_dir);
  if (!state) return fail("Failed to create search index: " + state.error());
  return state;
}

}  // namespace quillery::search
