#pragma once
// `fast_bm25(documents_fts)`: FTS5's own bm25() with every column weighted 1, computed the
// same way to the last bit, but counting each phrase's hits in a row by walking that
// phrase's positions instead of building the row's merged list of all hits, and keeping
// each row's size in tokens once read. The ranking of queries whose words occur in most
// notes is bound by that per-row work.
//
// An index kept in several files is ranked with the figures of all of them together:
// `fts_figures(documents_fts)` counts one file's rows, tokens and each phrase's rows, the
// sums give the figures, and fast_bm25 then scores every file's rows with those.
#include <cstdint>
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
  std::vector<int64_t> hits;  // rows holding each phrase
  bool counted = false;
};

// The figures of the counts of every file together, as bm25() computes them of one file.
RankFigures rank_figures(int64_t rows, int64_t tokens, const std::vector<int64_t>& hits);

// A connection's ranking state. Row sizes in tokens by rowid, -1 where not yet read: only
// sound for a table whose rowids are never given again to other contents (AUTOINCREMENT,
// no updates in place).
struct RankState {
  std::vector<int32_t> tokens;
  const RankFigures* given = nullptr;  // when set, fast_bm25 scores with these figures
  FileCounts counts;                   // filled by fts_figures
};

// `state` is used by this connection's calls only and must outlive it.
Result<void> register_fast_bm25(Database& db, RankState* state);

}  // namespace quillery::search
