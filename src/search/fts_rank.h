#pragma once
// `fast_bm25(documents_fts)`: FTS5's own bm25() with every column weighted 1, computed the
// same way to the last bit, but counting each phrase's hits in a row by walking that
// phrase's positions instead of building the row's merged list of all hits, and keeping
// each row's size in tokens once read. The ranking of queries whose words occur in most
// notes is bound by that per-row work.
#include <cstdint>
#include <vector>

#include "platform/result.h"
#include "search/sqlite_db.h"

namespace quillery::search {

// Row sizes in tokens by rowid, -1 where not yet read. Only sound for a table whose rowids
// are never given again to other contents (AUTOINCREMENT, no updates in place).
struct RowSizes {
  std::vector<int32_t> tokens;
};

// `sizes` is used by this connection's calls only and must outlive it.
Result<void> register_fast_bm25(Database& db, RowSizes* sizes);

}  // namespace quillery::search
