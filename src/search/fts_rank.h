#pragma once
// `fts_keep_best(documents_fts)`: ranks the rows of a statement as FTS5's own bm25() with every
// column weighted 1 orders them, and keeps the best of them in the connection's RankState; it
// answers 0, so that a statement filtering on it returns no row:
//
//   SELECT count(*) FROM documents_fts WHERE documents_fts MATCH ?1 AND fts_keep_best(documents_fts)
//
// Against `ORDER BY bm25(...) LIMIT n`, SQLite neither sorts nor hands over a row per match,
// each phrase's hits in a row are counted by walking that phrase's positions instead of
// building the row's merged list of all hits, and each row's size in tokens is kept once
// read. The ranking of queries whose words occur in most notes is bound by that per-row work.
// A query of one phrase is ranked without counting the rows that hold it: its idf scales
// every row's score alike, so it changes no order.
//
// An index kept in several files (or ranked in parts of one file) is ranked with the figures
// of all of it together: `fts_figures(documents_fts)` counts one file's rows, tokens and each
// phrase's rows, the sums give the figures, and every part then scores its rows with those.
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "search/sqlite_db.h"

namespace quillery::search {

// What bm25() computes once per query: the average row size and each phrase's IDF.
struct RankFigures {
  double avgdl = 0;
  std::vector<double> idf;
};

// One file's counts for a query.
struct FileCounts {
  int64_t rows = 0, tokens = 0;
  // Rows holding each phrase; empty for a query of one phrase, which needs none.
  std::vector<int64_t> hits;
  bool counted = false;
};

// The figures of the counts of every file together, as bm25() computes them of one file;
// without hits, those of a query of one phrase (its idf taken as 1).
RankFigures rank_figures(int64_t rows, int64_t tokens, const std::vector<int64_t>& hits);

// A row kept by fts_keep_best: bm25()'s score (lower is better; for a query of one phrase
// the score divided by its idf) and the row.
struct KeptRow {
  double score;
  int64_t rowid;
  // Best first; equal scores in row order.
  friend bool operator<(const KeptRow& a, const KeptRow& b) {
    return a.score < b.score || (a.score == b.score && a.rowid < b.rowid);
  }
};

// A connection's ranking state. Row sizes in tokens by rowid, -1 where not yet read: only
// sound for a table whose rowids are never given again to other contents (AUTOINCREMENT,
// no updates in place).
struct RankState {
  std::vector<int32_t> tokens;
  const RankFigures* given = nullptr;  // when set, rows are scored with these figures
  FileCounts counts;                   // filled by fts_figures
  // fts_keep_best keeps the best `keep` rows of a statement in `best`: a heap, worst first,
  // until take_best() gives them in order.
  size_t keep = 0;
  std::vector<KeptRow> best;
  std::vector<KeptRow> take_best();
};

// `state` is used by this connection's calls only and must outlive it.
Result<void> register_rank_functions(Database& db, RankState* state);

}  // namespace quillery::search
