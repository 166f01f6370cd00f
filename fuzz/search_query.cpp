// The search box's query language: every expression it makes is one FTS5 accepts.
#include <sqlite3.h>

#include "fuzz_check.h"
#include "search/query_parser.h"
#include "search/sqlite_db.h"

using namespace quillery::search;

namespace {

// The index's own table shape, with a few rows so that every operator is evaluated.
Statement& search_statement() {
  // Function-local statics are built once, on the first input, and every later input reuses them;
  // a failed setup aborts the run through the checks.
  static Database db = [] {
    auto opened = Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY);
    FUZZ_CHECK(opened);
    // One row holds text in non-Latin scripts, so MATCH has tokens other than English words to
    // evaluate against.
    FUZZ_CHECK(opened->exec("CREATE VIRTUAL TABLE documents_fts USING fts5(path, filename, section, content, "
                            "tokenize='notes remove_diacritics 2');"
                            "INSERT INTO documents_fts VALUES('/b/Notes/Projects/plan.md', 'plan', 'Projects', "
                            "'budget review 2024 draft'),('/b/Notes/Inbox/x.md', 'x', 'Inbox', 'quarterly budget'),"
                            "('/b/Notes/Inbox/y.md', 'y', 'Inbox', '如何安装Python文件、명령은 ภาษาไทย');"));
    return std::move(*opened);
  }();
  // This is declared after db, so db is built first and destroyed last, and it outlives the
  // statement prepared on it.
  static Statement stmt = [] {
    auto prepared = db.prepare("SELECT rowid FROM documents_fts WHERE documents_fts MATCH ?1 ORDER BY rank LIMIT 20");
    FUZZ_CHECK(prepared);
    return std::move(*prepared);
  }();
  return stmt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = parse_query(fuzz_text(data, size));
  // An input that fails to parse, or that parses without an FTS expression, has nothing to send to
  // FTS5.
  if (!parsed || !parsed->expression) return 0;
  const std::string& expr = *parsed->expression;
  Statement& stmt = search_statement();
  stmt.reset();
  stmt.bind(1, expr);
  // Every row is stepped, not just the first, because an error may only surface while rows are
  // being fetched; the failing expression is printed before the check aborts.
  for (;;) {
    auto row = stmt.step();
    if (!row) std::fprintf(stderr, "FTS5 refused %s: %s\n", expr.c_str(), row.error().c_str());
    FUZZ_CHECK(row);
    // A step that yields no row ends the query.
    if (!*row) break;
  }
  // Resetting here leaves the shared statement ready to be bound again by the next input.
  stmt.reset();
  return 0;
}
