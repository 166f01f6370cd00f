#pragma once
// A thin owner of SQLite connections and statements; errors are SQLite's own messages.
#include <sqlite3.h>

#include <cstdint>
#include <utility>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillery::search {

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* s) : stmt_(s) {}
  Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept {
    std::swap(stmt_, o.stmt_);
    return *this;
  }
  ~Statement() { sqlite3_finalize(stmt_); }

  // Binds are positional from 1. Text is bound with SQLITE_STATIC: SQLite never copies it and
  // reads the caller's bytes when the statement steps, so they must stay alive and unchanged
  // until reset() (which clears the bindings), a new bind of the same parameter, or the end
  // of the statement.
  Statement& bind(int i, std::string_view text) {
    sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    return *this;
  }
  Statement& bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // true: a row is ready; false: done. The statement is reset by reset().
  Result<bool> step();
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::string_view text(int col) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : "";
  }
  int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  double real(int col) const { return sqlite3_column_double(stmt_, col); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The connection's FTS5 interface; null when SQLite was built without FTS5.
fts5_api* fts5_api_of(sqlite3* db);

// Every connection knows the notes index's tokenizer (search/tokenizer.h), without which
// SQLite cannot open the index's FTS5 table.
class Database {
 public:
  Database() = default;
  Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Database& operator=(Database&& o) noexcept {
    std::swap(db_, o.db_);
    return *this;
  }
  ~Database() { sqlite3_close_v2(db_); }

  static Result<Database> open(const std::string& path, int flags);
  Result<void> exec(const std::string& sql);
  Result<Statement> prepare(std::string_view sql);
  // The first column of the first row of `sql` as an integer.
  Result<int64_t> query_int(const std::string& sql);
  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  std::string error() const { return sqlite3_errmsg(db_); }
  fts5_api* fts5() const { return fts5_api_of(db_); }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace quillery::search
