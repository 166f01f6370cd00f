#include "search/index_writer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "platform/fs.h"

namespace quillery::search {

namespace {

// The writer's memory: FTS5's buffer of pending terms and the page cache, far within the
// budget of 50,000,000 bytes. Larger ones build no faster: a pending-terms buffer of 32 MB
// made a first build half as slow again (its sorting outgrows the processor's caches), and
// a larger page cache did not help either.
constexpr int64_t kPageCacheKiB = 2'000;

// Schema names match the ATTACH names used in open_index_writer: index 0 is the first file, and 2
// gives "part2".
std::string part_name(size_t k) { return k == 0 ? "main" : "part" + std::to_string(k); }

// Reads one meta value from the given schema. A missing key yields an empty string, so callers
// cannot tell it apart from a stored empty value.
Result<std::string> meta_value(Database& db, const std::string& db_name, std::string_view key) {
  auto st = db.prepare("SELECT value FROM " + db_name + ".meta WHERE key = ?1");
  if (!st) return fail(st.error());
  st->bind(1, key);
  auto row = st->step();
  if (!row) return fail(row.error());
  return *row ? std::string(st->text(0)) : std::string();
}

}  // namespace

// A negative cache_size counts kibibytes rather than pages, so -2000 asks for about 2,000 KiB of
// page cache for that schema.
Result<void> configure_writer(Database& db, const std::string& db_name) {
  return db.exec("PRAGMA " + db_name + ".cache_size = -" + std::to_string(kPageCacheKiB) + ";");
}

Result<IndexWriter> IndexWriter::attach(Database db, size_t parts) {
  IndexWriter w;
  w.db_ = std::move(db);
  // Every statement is prepared on w.db_, the moved-in connection, so it is tied to the connection
  // the returned writer owns.
  auto prepare = [&](Statement& stmt, const std::string& sql) -> Result<void> {
    auto st = w.db_.prepare(sql);
    if (!st) return fail(st.error());
    stmt = std::move(*st);
    return {};
  };
  // newest and oldest bracket the generations across parts. They end equal with one part, and also
  // when the last commit reached every file.
  int64_t newest = 0, oldest = INT64_MAX;
  for (size_t k = 0; k < parts; ++k) {
    Part part;
    part.name = part_name(k);
    const std::string& s = part.name;
    // The braced list runs all four prepares before the loop checks any result, and the first
    // failure is returned.
    for (auto r : {prepare(part.find, "SELECT id, filename, section, content FROM " + s + ".documents WHERE path = ?1"),
                   prepare(part.delete_fts,
                           "INSERT INTO " + s + ".documents_fts(documents_fts, rowid, path, filename, section, content) "
                           "VALUES('delete', ?1, ?2, ?3, ?4, ?5)"),
                   prepare(part.delete_doc, "DELETE FROM " + s + ".documents WHERE id = ?1"),
                   prepare(part.number, "UPDATE " + s + ".meta SET value = ?1 WHERE key = 'generation'")})
      if (!r) return fail(r.error());
    auto number = w.db_.query_int("SELECT CAST(value AS INTEGER) FROM " + s + ".meta WHERE key = 'generation'");
    if (!number) return fail(number.error());
    newest = std::max(newest, *number);
    oldest = std::min(oldest, *number);
    w.parts_.push_back(std::move(part));
  }
  for (auto r : {prepare(w.insert_doc_,
                         "INSERT INTO documents(path, filename, section, content, size, mtime_ns, ctime_ns, inode, "
                         "checked_ns) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"),
                 prepare(w.insert_fts_,
                         "INSERT INTO documents_fts(rowid, path, filename, section, content) VALUES(?1, ?2, ?3, ?4, ?5)")})
    if (!r) return fail(r.error());
  // The next commit takes a number above every part's: parts at 7 and 6 give 8.
  w.next_commit_ = newest + 1;
  if (oldest != newest) {
    // A commit that reached only some parts (a crash in between): one commit that reaches
    // all of them lets readers see the index again.
    if (auto r = w.begin(); !r) return fail(r.error());
    if (auto r = w.commit(); !r) return fail(r.error());
  }
  return w;
}

Result<void> IndexWriter::begin() {
  // Inside an open transaction the generation is already written and changes keep collecting, so
  // every add or delete after the first costs nothing here.
  if (db_.in_transaction()) return {};
  // IMMEDIATE takes the write lock at once, so a busy database fails here, after the busy timeout,
  // rather than midway through the edits.
  if (auto r = db_.exec("BEGIN IMMEDIATE"); !r) return r;
  for (auto& part : parts_) {
    // Each part is stamped with the same pending number. The statement is reset after each step so
    // it can be bound again for the next part.
    part.number.bind(1, next_commit_);
    auto done = part.number.step();
    part.number.reset();
    if (!done) {
      (void)db_.exec("ROLLBACK");
      return fail(done.error());
    }
  }
  return {};
}

Result<void> IndexWriter::add(const SearchDocument& doc, const NoteStamp& stamp) {
  // delete_path also opens the transaction, so the insert below always runs inside one. A path
  // stored in any part is removed before its replacement goes to the first file.
  if (auto r = delete_path(doc.path); !r) return r;
  insert_doc_.bind(1, doc.path).bind(2, doc.filename).bind(3, doc.section).bind(4, doc.content);
  insert_doc_.bind(5, stamp.size).bind(6, stamp.mtime_ns).bind(7, stamp.ctime_ns).bind(8, stamp.inode);
  insert_doc_.bind(9, stamp.checked_ns);
  auto done = insert_doc_.step();
  insert_doc_.reset();
  if (!done) return fail(done.error());
  // The rowid of the stored row becomes the FTS rowid, which is how delete_path later pairs the
  // two.
  int64_t id = db_.last_insert_rowid();
  std::string token = path_token(doc.path);  // bound without a copy: must outlive step()
  insert_fts_.bind(1, id).bind(2, token).bind(3, doc.filename).bind(4, doc.section).bind(5, doc.content);
  done = insert_fts_.step();
  insert_fts_.reset();
  if (!done) {
    // A stored row the index never saw would later be "deleted" from the index with values
    // it does not hold, which damages it.
    Part& first = parts_[0];
    // New rows always go to the first file, so the row to undo is in parts_[0]. Its own failure is
    // ignored, and the insert error is the one reported.
    first.delete_doc.bind(1, id);
    (void)first.delete_doc.step();
    first.delete_doc.reset();
    return fail(done.error());
  }
  return {};
}

Result<void> IndexWriter::delete_path(std::string_view p) {
  if (auto r = begin(); !r) return r;
  // A path may be stored in any part, so every part is searched, and a part without it is skipped.
  for (auto& part : parts_) {
    part.find.bind(1, p);
    auto row = part.find.step();
    if (!row || !*row) {
      // find is reset on both the no-row path and the error path so it can be bound again on the
      // next call.
      part.find.reset();
      if (!row) return fail(row.error());
      continue;
    }
    int64_t id = part.find.int64(0);
    // The index forgets a row only when given the values it indexed.
    std::string token = path_token(p);
    // The filename, section and content come straight from the found row, so the delete matches
    // what was indexed even when the caller's document differs.
    part.delete_fts.bind(1, id).bind(2, token).bind(3, part.find.text(1)).bind(4, part.find.text(2));
    part.delete_fts.bind(5, part.find.text(3));
    auto done = part.delete_fts.step();
    part.delete_fts.reset();
    // find is reset only after delete_fts has stepped, since the texts bound from its row belong
    // to that row until the reset.
    part.find.reset();
    if (!done) return fail(done.error());
    part.delete_doc.bind(1, id);
    done = part.delete_doc.step();
    part.delete_doc.reset();
    if (!done) return fail(done.error());
  }
  return {};
}

Result<void> IndexWriter::delete_all() {
  if (auto r = begin(); !r) return r;
  for (const auto& part : parts_) {
    const std::string& s = part.name;
    // FTS5's 'delete-all' command empties the full-text table. Deleting the stored rows alone
    // would leave their terms in it.
    if (auto r = db_.exec("DELETE FROM " + s + ".documents; INSERT INTO " + s +
                          ".documents_fts(documents_fts) VALUES('delete-all');");
        !r)
      return r;
  }
  return {};
}

Result<void> IndexWriter::commit() {
  // Without an open transaction nothing is pending, and no number is spent.
  if (!db_.in_transaction()) return {};
  // A number is never given twice, even by a commit that failed in some parts only.
  ++next_commit_;
  // The exclusive lock keeps holders of the shared commit_gate() out while COMMIT writes all
  // attached files.
  std::unique_lock gate(*gate_);
  auto r = db_.exec("COMMIT");
  // A failed COMMIT may already have ended the transaction, so ROLLBACK is run only if it is still
  // open.
  if (!r && db_.in_transaction()) (void)db_.exec("ROLLBACK");
  return r;
}

void IndexWriter::rollback() {
  if (db_.in_transaction()) (void)db_.exec("ROLLBACK");
}

void StoredStamps::index_paths() {
  // The table size is the smallest power of two, from 16, that is at least twice the row count.
  // For 20 rows it goes 16, 32, 64. The table is then at most half full, so linear probing stays
  // short and always finds a free slot.
  size_t size = 16;
  while (size < rows.size() * 2) size *= 2;
  slots_.assign(size, 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Masking with size - 1 works because size is a power of two.
    size_t slot = std::hash<std::string_view>{}(path(i)) & (size - 1);
    while (slots_[slot]) slot = (slot + 1) & (size - 1);
    // Slots hold the row index plus one, which leaves 0 for free slots.
    slots_[slot] = static_cast<uint32_t>(i + 1);
  }
}

size_t StoredStamps::find(std::string_view p) const {
  // Before index_paths has run there is no table, and every lookup misses.
  if (slots_.empty()) return rows.size();
  size_t mask = slots_.size() - 1;
  // Probing stops at the first free slot. Nothing is ever removed from the table, so a path not
  // met before that slot is absent.
  for (size_t slot = std::hash<std::string_view>{}(p) & mask; slots_[slot]; slot = (slot + 1) & mask)
    if (path(slots_[slot] - 1) == p) return slots_[slot] - 1;
  return rows.size();
}

Result<StoredStamps> IndexWriter::stamps(std::string_view below) {
  // Paths below the folder sort between "<folder>/" and "<folder>0" ('0' follows '/').
  std::string from, to, sql;
  for (const auto& part : parts_) {
    if (!sql.empty()) sql += " UNION ALL ";
    // Every part contributes its rows, and all the SELECTs share ?1 and ?2, which are bound once.
    sql += "SELECT path, size, mtime_ns, ctime_ns, inode, checked_ns FROM " + part.name + ".documents";
    if (!below.empty()) sql += " WHERE path >= ?1 AND path < ?2";
  }
  if (!below.empty()) {
    // For example, below "notes" gives the range from "notes/" up to "notes0". "notes/a.md" falls
    // inside it, while "notes2/b.md" ('2' after '0') and "notes-x.md" ('-' before '/') do not.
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
    // Each row records where its path starts in the shared buffer and how long it is. The path is
    // appended before the next step replaces the row's text.
    out.rows.push_back({out.paths.size(), p.size(),
                        NoteStamp{st->int64(1), st->int64(2), st->int64(3), st->int64(4), st->int64(5)}});
    out.paths += p;
  }
  // The table is built once all rows are read, since it stores row indices.
  out.index_paths();
  return out;
}

Result<size_t> index_parts(Database& db) {
  auto parts = meta_value(db, "main", "parts");
  if (!parts) return fail(parts.error());
  // A missing key means an index of one file. A value strtoul cannot read gives 0, which the max
  // below raises to 1.
  size_t n = parts->empty() ? 1 : std::strtoul(parts->c_str(), nullptr, 10);
  return std::max<size_t>(n, 1);
}

Result<std::optional<IndexWriter>> open_index_writer(const std::string& db_path, const std::string& notes_dir) {
  auto db = Database::open(db_path, SQLITE_OPEN_READWRITE);
  if (!db) return fail(db.error());
  auto settings = [&](const std::string& s) -> Result<void> {
    // These settings are applied to every file, main and each attached part: NORMAL sync and a 16
    // MiB journal size limit, then the writer's cache.
    if (auto r = db->exec("PRAGMA " + s + ".synchronous = NORMAL; PRAGMA " + s + ".journal_size_limit = 16777216;");
        !r)
      return r;
    return configure_writer(*db, s);
  };
  // Waits up to 5,000 ms for locks held by other connections before an operation fails as busy.
  if (auto r = db->exec("PRAGMA busy_timeout = 5000;"); !r) return fail(r.error());
  if (auto r = settings("main"); !r) return fail(r.error());
  auto ours = is_index_of(*db, notes_dir);
  if (!ours) return fail(ours.error());
  // A database that is not an index of notes_dir yields no writer rather than an error.
  if (!*ours) return std::nullopt;
  auto parts = index_parts(*db);
  if (!parts) return fail(parts.error());
  auto build = meta_value(*db, "main", "build");
  if (!build) return fail(build.error());
  constexpr size_t kMostParts = 8;
  // More than eight parts, like the cases below, yields no writer instead of an error.
  if (*parts > kMostParts) return std::nullopt;
  for (size_t k = 1; k < *parts; ++k) {
    std::string file = part_file_path(db_path, k), name = part_name(k);
    // A missing part file yields no writer instead of an error.
    if (!platform::exists(file)) return std::nullopt;
    // The schema name is pasted into the SQL, while the file path is bound as a parameter.
    auto att = db->prepare("ATTACH DATABASE ?1 AS " + name);
    if (!att) return fail(att.error());
    att->bind(1, file);
    if (auto done = att->step(); !done) return fail(done.error());
    if (auto r = settings(name); !r) return fail(r.error());
    auto part_ours = is_index_of(*db, notes_dir, name);
    if (!part_ours) return fail(part_ours.error());
    auto part_build = meta_value(*db, name, "build");
    if (!part_build) return fail(part_build.error());
    // Each part must belong to notes_dir and carry the same build value as the main file.
    if (!*part_ours || *part_build != *build) return std::nullopt;
  }
  // Ours, yet without the tables of its version: as good as damaged.
  auto writer = IndexWriter::attach(std::move(*db), *parts);
  if (!writer) return std::nullopt;
  return std::optional<IndexWriter>(std::move(*writer));
}

}  // namespace quillery::search
