#include "search/fts_rank.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace quillery::search {

namespace {

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<sqlite3_int64*>(count);
  return SQLITE_OK;
}

// This file's rows and tokens, and the rows holding each of the query's first `phrases`
// phrases when there are several.
int count_file(const Fts5ExtensionApi* api, Fts5Context* fts, int phrases, FileCounts& out) {
  sqlite3_int64 rows = 0, tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  out.rows = rows;
  out.tokens = tokens;
  out.hits.clear();
  for (int i = 0; rc == SQLITE_OK && phrases > 1 && i < phrases; ++i) {
    sqlite3_int64 hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, count_row);
    out.hits.push_back(hits);
  }
  return rc;
}

int query_figures(const Fts5ExtensionApi* api, Fts5Context* fts, const RankFigures** out) {
  if (const auto* given = static_cast<RankState*>(api->xUserData(fts))->given) {
    *out = given;
    return SQLITE_OK;
  }
  if (auto* known = static_cast<RankFigures*>(api->xGetAuxdata(fts, 0))) {
    *out = known;
    return SQLITE_OK;
  }
  FileCounts counts;
  int rc = count_file(api, fts, api->xPhraseCount(fts), counts);
  if (rc != SQLITE_OK) return rc;
  auto f = std::make_unique<RankFigures>(rank_figures(counts.rows, counts.tokens, counts.hits));
  *out = f.get();
  // On failure SQLite deletes it at once.
  rc = api->xSetAuxdata(fts, f.release(), [](void* p) { delete static_cast<RankFigures*>(p); });
  if (rc != SQLITE_OK) *out = nullptr;
  return rc;
}

// The size of the current row in tokens, all columns together.
int row_tokens(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_int64 row, int& rc) {
  // Row ids beyond this are sized afresh each time rather than held.
  constexpr sqlite3_int64 kMaxHeld = 1 << 24;
  if (rc != SQLITE_OK) return 0;
  auto& held = static_cast<RankState*>(api->xUserData(fts))->tokens;
  bool holdable = row >= 0 && row < kMaxHeld;
  if (holdable && static_cast<size_t>(row) < held.size() && held[static_cast<size_t>(row)] >= 0)
    return held[static_cast<size_t>(row)];
  int tokens = 0;
  rc = api->xColumnSize(fts, -1, &tokens);
  if (rc == SQLITE_OK && holdable) {
    if (held.size() <= static_cast<size_t>(row)) held.resize(static_cast<size_t>(row) * 3 / 2 + 64, -1);
    held[static_cast<size_t>(row)] = tokens;
  }
  return tokens;
}

int score_row(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_int64 row, double& out) {
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  const RankFigures* f = nullptr;
  int rc = query_figures(api, fts, &f);
  int tokens = row_tokens(api, fts, row, rc);
  double score = 0.0;
  const double D = static_cast<double>(tokens);
  for (size_t i = 0; rc == SQLITE_OK && i < f->idf.size(); ++i) {
    Fts5PhraseIter it;
    int col = 0, off = 0;
    rc = api->xPhraseFirst(fts, static_cast<int>(i), &it, &col, &off);
    double freq = 0.0;
    for (; rc == SQLITE_OK && col >= 0; api->xPhraseNext(fts, &it, &col, &off)) freq += 1.0;
    // The operations of bm25() in its order, so that equal inputs give equal scores.
    score += f->idf[i] * ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / f->avgdl)));
  }
  out = -1.0 * score;
  return rc;
}

void keep(RankState& state, KeptRow row) {
  auto& best = state.best;
  if (best.size() < state.keep) {
    best.push_back(row);
    std::push_heap(best.begin(), best.end());
  } else if (!best.empty() && row < best.front()) {
    std::pop_heap(best.begin(), best.end());
    best.back() = row;
    std::push_heap(best.begin(), best.end());
  }
}

// No exception may leave for SQLite's C code.
void fts_keep_best(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
  try {
    sqlite3_int64 row = api->xRowid(fts);
    double score = 0;
    int rc = score_row(api, fts, row, score);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    keep(*static_cast<RankState*>(api->xUserData(fts)), {score, row});
    sqlite3_result_int(ctx, 0);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

// The statement's query ends with one phrase of its own, the row that makes it run.
void fts_figures(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
  try {
    auto& counts = static_cast<RankState*>(api->xUserData(fts))->counts;
    int rc = count_file(api, fts, api->xPhraseCount(fts) - 1, counts);
    counts.counted = rc == SQLITE_OK;
    if (rc == SQLITE_OK) sqlite3_result_null(ctx);
    else sqlite3_result_error_code(ctx, rc);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

}  // namespace

RankFigures rank_figures(int64_t rows, int64_t tokens, const std::vector<int64_t>& hits) {
  RankFigures f;
  f.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  if (hits.empty()) f.idf.push_back(1.0);
  for (int64_t h : hits) {
    // As bm25(): a phrase in more than half the rows would weigh negative.
    double idf = std::log((static_cast<double>(rows - h) + 0.5) / (static_cast<double>(h) + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    f.idf.push_back(idf);
  }
  return f;
}

std::vector<KeptRow> RankState::take_best() {
  std::sort_heap(best.begin(), best.end());
  return std::exchange(best, {});
}

Result<void> register_rank_functions(Database& db, RankState* state) {
  fts5_api* api = db.fts5();
  if (!api || api->iVersion < 2) return fail("FTS5 is not available");
  if (api->xCreateFunction(api, "fts_keep_best", state, fts_keep_best, nullptr) != SQLITE_OK ||
      api->xCreateFunction(api, "fts_figures", state, fts_figures, nullptr) != SQLITE_OK)
    return fail(db.error());
  return {};
}

}  // namespace quillery::search
