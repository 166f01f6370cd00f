/*
 * Wraps SQLite's C calls so that each non-OK code becomes a failed Result carrying SQLite's own
 * message. Database::open also registers the notes tokenizer on every new connection.
 */
#include "search/sqlite_db.h"

#include "search/tokenizer.h"

namespace quillery::search {

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any code other than ROW or DONE is an error, reported from the statement's own connection.
  return fail(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

Result<Database> Database::open(const std::string& path, int flags) {
  Database d;
  int rc = sqlite3_open_v2(path.c_str(), &d.db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still yield a handle that holds the message. Returning here destroys d,
    // whose destructor closes that handle.
    std::string msg = d.db_ ? sqlite3_errmsg(d.db_) : sqlite3_errstr(rc);
    return fail(msg);
  }
  sqlite3_extended_result_codes(d.db_, 1);
  if (register_note_tokenizer(d.db_) != SQLITE_OK) return fail(d.error());
  return d;
}

fts5_api* fts5_api_of(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  // FTS5 writes its interface through the bound pointer. Without FTS5 the prepare fails and null
  // is returned.
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return nullptr;
  fts5_api* api = nullptr;
  sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
  (void)sqlite3_step(st);
  sqlite3_finalize(st);
  return api;
}

Result<void> Database::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return fail(msg);
  }
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  // Passing the length means the SQL need not be NUL-terminated.
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s,
                         nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(db_));
  return Statement(s);
}

Result<int64_t> Database::query_int(const std::string& sql) {
  auto st = prepare(sql);
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // A query that returns no row yields 0, not an error.
  return *row ? st->int64(0) : 0;
}

}  // namespace quillery::search
