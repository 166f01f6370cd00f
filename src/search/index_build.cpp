#include "search/index_build.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/fd.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace quillery::search {

namespace {

constexpr size_t kMostWriters = 4;
// Below this many notes per writer another file costs more than it saves.
constexpr size_t kNotesPerWriter = 1000;
// Notes a writer takes at a time, at most: fewer in a small brain, so that every writer
// gets some.
constexpr size_t kMostChunk = 64;
// FTS5's buffer of pending terms per writer: larger ones build no faster (the sorting
// outgrows the processor's caches).
constexpr int64_t kPendingTermsBytes = 1'048'576;

// One writer's file, built without journal or syncs: a crash leaves only build files,
// replaced at the next build.
struct PartBuild {
  std::string final_path, build_path;
  Database db;
  Statement insert_doc, insert_fts;
  size_t added = 0;
};

Result<void> create_part(PartBuild& part, const std::string& notes_dir, const std::string& build_id, size_t parts,
                         size_t k) {
  remove_database_files(part.build_path);
  // SQLite would create the file 0644 whatever the umask; made here, it gets the mode every
  // other file of ours gets, and SQLite gives its journal files the same.
  if (int fd = ::open(part.build_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); fd >= 0) ::close(fd);
  auto db = Database::open(part.build_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return fail(db.error());
  part.db = std::move(*db);
  Database& d = part.db;
  if (auto r = d.exec("PRAGMA page_size = 16384; PRAGMA journal_mode = OFF;"
                      "PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;");
      !r)
    return r;
  if (auto r = configure_writer(d); !r) return r;
  if (auto r = d.exec(std::string(index_schema())); !r) return r;
  auto meta = d.prepare("INSERT INTO meta(key, value) VALUES('notes_dir', ?1), ('generation', '0'), ('build', ?2)");
  if (!meta) return fail(meta.error());
  meta->bind(1, notes_dir).bind(2, build_id);
  if (auto done = meta->step(); !done) return fail(done.error());
  if (k == 0 && parts > 1) {
    if (auto r = d.exec("INSERT INTO meta(key, value) VALUES('parts', '" + std::to_string(parts) + "')"); !r) return r;
  }
  if (auto r = d.exec("PRAGMA application_id = " + std::to_string(kApplicationId) +
                      "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";"
                      "INSERT INTO documents_fts(documents_fts, rank) VALUES('hashsize', " +
                      std::to_string(kPendingTermsBytes) + "); BEGIN;");
      !r)
    return r;
  auto doc = d.prepare(
      "INSERT INTO documents(id, path, filename, section, content, size, mtime_ns, ctime_ns, inode, checked_ns) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!doc) return fail(doc.error());
  auto fts = d.prepare("INSERT INTO documents_fts(rowid, path, filename, section, content) VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!fts) return fail(fts.error());
  part.insert_doc = std::move(*doc);
  part.insert_fts = std::move(*fts);
  return {};
}

// Adds a note under `id`, its place in the walk: ids then order rows as one writer would.
Result<void> add_note(PartBuild& part, int64_t id, const std::string& note_path, const std::string& root) {
  auto note = read_note(note_path);
  if (!note) return {};  // unreadable or not UTF-8: left out
  SearchDocument doc = make_document(note_path, root, std::move(note->content));
  const NoteStamp& st = note->stamp;
  part.insert_doc.bind(1, id).bind(2, doc.path).bind(3, doc.filename).bind(4, doc.section).bind(5, doc.content);
  part.insert_doc.bind(6, st.size).bind(7, st.mtime_ns).bind(8, st.ctime_ns).bind(9, st.inode).bind(10, st.checked_ns);
  auto done = part.insert_doc.step();
  part.insert_doc.reset();
  if (!done) return fail(done.error());
  std::string token = path_token(doc.path);  // bound without a copy: must outlive step()
  part.insert_fts.bind(1, id).bind(2, token).bind(3, doc.filename).bind(4, doc.section).bind(5, doc.content);
  done = part.insert_fts.step();
  part.insert_fts.reset();
  if (!done) return fail(done.error());
  ++part.added;
  return {};
}

// Rows are keyed by the lossy path, so two walked names that are not UTF-8 can share a row
// with each other or with a name that is: one writer keeps the last readable one. Those
// names are left to the first writer, in walk order; the answer is whether `i` is one.
std::vector<char> shared_keys(const NotePathList& paths) {
  std::vector<char> shared(paths.size(), 0);
  bool all_valid = true;
  for (size_t i = 0; i < paths.size() && all_valid; ++i) all_valid = platform::is_valid_utf8(paths[i]);
  if (all_valid) return shared;
  std::unordered_map<std::string, std::vector<size_t>> by_key;
  for (size_t i = 0; i < paths.size(); ++i) by_key[platform::lossy_utf8(paths[i])].push_back(i);
  for (const auto& [key, at] : by_key)
    if (at.size() > 1)
      for (size_t i : at) shared[i] = 1;
  return shared;
}

// The shared names: of each key, the last readable one in walk order.
Result<void> add_shared(PartBuild& part, const NotePathList& paths, const std::vector<char>& shared,
                        const std::string& root) {
  std::unordered_map<std::string, size_t> last;
  for (size_t i = 0; i < paths.size(); ++i)
    if (shared[i] && read_note(std::string(paths[i]))) last[platform::lossy_utf8(paths[i])] = i;
  std::vector<size_t> keep;
  for (const auto& [key, i] : last) keep.push_back(i);
  std::sort(keep.begin(), keep.end());
  for (size_t i : keep)
    if (auto r = add_note(part, static_cast<int64_t>(i) + 1, std::string(paths[i]), root); !r) return r;
  return {};
}

// Closes a built file as a kept index is used: in WAL mode, synced.
Result<void> finish_part(PartBuild& part, int64_t last_id) {
  // New rows are given ids after every row of every part.
  if (auto r = part.db.exec("UPDATE sqlite_sequence SET seq = " + std::to_string(last_id) +
                            " WHERE name = 'documents'; INSERT INTO sqlite_sequence(name, seq) SELECT 'documents', " +
                            std::to_string(last_id) +
                            " WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'documents'); COMMIT;");
      !r)
    return r;
  part.insert_doc = {};
  part.insert_fts = {};
  part.db = {};
  auto db = Database::open(part.build_path, SQLITE_OPEN_READWRITE);
  if (!db) return fail(db.error());
  if (auto r = db->exec("PRAGMA journal_mode = WAL;"); !r) return r;
  *db = {};
  platform::Fd f(::open(part.build_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0 || ::fsync(f.fd) != 0) return fail(platform::os_error_text(errno));
  return {};
}

// Puts the built files in place, the first one last: it names the build that its parts
// must come from, so a crash in between leaves an index that is rebuilt.
Result<void> install(std::vector<PartBuild>& parts, const std::string& db_path) {
  for (size_t k = parts.size(); k-- > 0;) {
    // A log left beside the old file would be replayed onto the new one.
    for (const char* suffix : {"-wal", "-shm"}) {
      std::string p = parts[k].final_path + suffix;
      if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(platform::os_error_text(errno));
    }
    if (::rename(parts[k].build_path.c_str(), parts[k].final_path.c_str()) != 0)
      return fail(platform::os_error_text(errno));
  }
  // Parts of an earlier build in more files.
  for (size_t k = parts.size(); k < 2 * kMostWriters; ++k) remove_database_files(part_file_path(db_path, k));
  return {};
}

std::string new_build_id() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "-" +
         std::to_string(::getpid());
}

Result<size_t> build_files(std::vector<PartBuild>& parts, const std::string& db_path, const std::string& notes_dir,
                           IndexProgress* progress, size_t writers) {
  NotePathList paths;
  if (platform::is_dir(notes_dir)) paths = walk_note_paths(notes_dir, progress);
  if (cancelled(progress)) return fail(std::string(kCancelled));
  if (progress) {
    progress->done = 0;
    progress->total = paths.size();
  }
  if (writers == 0) writers = build_writers(paths.size());
  const std::string build_id = new_build_id();
  parts.resize(writers);
  for (size_t k = 0; k < writers; ++k) {
    parts[k].final_path = part_file_path(db_path, k);
    parts[k].build_path = build_file_path(parts[k].final_path);
    if (auto r = create_part(parts[k], notes_dir, build_id, writers, k); !r) return fail(r.error());
  }

  const std::vector<char> shared = shared_keys(paths);
  const size_t chunk = std::clamp<size_t>(paths.size() / (writers * 8), 1, kMostChunk);
  std::atomic<size_t> next_chunk{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::string error;
  auto write = [&](size_t k) {
    for (size_t c; !failed && (c = next_chunk++) * chunk < paths.size();) {
      for (size_t i = c * chunk, end = std::min(paths.size(), i + chunk); i < end; ++i) {
        if (cancelled(progress)) return;
        if (shared[i]) continue;
        if (auto r = add_note(parts[k], static_cast<int64_t>(i) + 1, std::string(paths[i]), notes_dir); !r) {
          std::lock_guard lock(error_mutex);
          if (!failed.exchange(true)) error = r.error();
          return;
        }
        if (progress) ++progress->done;
      }
    }
  };
  std::vector<std::thread> threads;
  try {
    for (size_t k = 1; k < writers; ++k) threads.emplace_back(write, k);
  } catch (const std::system_error&) {
    // fewer threads: the first writer takes the chunks the others would have
  }
  write(0);
  // A writer without a thread adds nothing; its file stays empty.
  for (auto& t : threads) t.join();
  if (cancelled(progress)) return fail(std::string(kCancelled));
  if (failed) return fail(error);
  if (auto r = add_shared(parts[0], paths, shared, notes_dir); !r) return fail(r.error());

  size_t added = 0;
  for (auto& part : parts) {
    added += part.added;
    if (auto r = finish_part(part, static_cast<int64_t>(paths.size())); !r) return fail(r.error());
  }
  if (auto r = install(parts, db_path); !r) return fail(r.error());
  return added;
}

}  // namespace

size_t build_writers(size_t notes) {
  size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMostWriters);
  return std::clamp<size_t>(notes / kNotesPerWriter, 1, cores);
}

Result<size_t> build_index_files(const std::string& db_path, const std::string& notes_dir, IndexProgress* progress,
                                 size_t writers) {
  std::vector<PartBuild> parts;
  auto built = build_files(parts, db_path, notes_dir, progress, writers);
  if (!built) {
    for (auto& part : parts) {
      part = PartBuild{part.final_path, part.build_path, {}, {}, {}, 0};
      remove_database_files(part.build_path);
    }
  }
  return built;
}

}  // namespace quillery::search
