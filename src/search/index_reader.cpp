#include "search/index_reader.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "search/index_schema.h"
#include "search/index_writer.h"

namespace quillery::search {

namespace {

// Below this many rows one connection ranks faster than several.
constexpr int64_t kRowsPerPart = 2048;

unsigned reader_parts() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

// Runs body(k) for k in [0, n): on helper threads, the rest here.
template <class F>
void run_each(size_t n, F body) {
  std::vector<std::thread> helpers;
  try {
    for (size_t k = 1; k < n; ++k) helpers.emplace_back(body, k);
  } catch (const std::system_error&) {
    // fewer helpers: the rest is done here
  }
  if (n > 0) body(0);
  for (size_t k = 1 + helpers.size(); k < n; ++k) body(k);
  for (auto& t : helpers) t.join();
}

}  // namespace

Result<void> IndexReader::add_part(const std::string& file) {
  auto db = Database::open(file, SQLITE_OPEN_READONLY);
  if (!db) return fail(db.error());
  Part part{std::make_unique<RankState>(), std::move(*db), {}, {}, {}, {}, {}, {}};
  if (auto reg = register_rank_functions(part.db, part.rank.get()); !reg) return fail(reg.error());
  struct {
    Statement* stmt;
    const char* sql;
  } stmts[] = {
      {&part.generation, "SELECT value FROM meta WHERE key = 'generation'"},
      {&part.match, "SELECT count(*) FROM documents_fts WHERE documents_fts MATCH ?1 AND fts_keep_best(documents_fts)"},
      {&part.match_range,
       "SELECT count(*) FROM documents_fts "
       "WHERE documents_fts MATCH ?1 AND rowid >= ?2 AND rowid <= ?3 AND fts_keep_best(documents_fts)"},
      {&part.load, "SELECT path, filename, section, content FROM documents WHERE id = ?1"},
      {&part.first_path, "SELECT path FROM documents LIMIT 1"},
      {&part.figures, "SELECT fts_figures(documents_fts) FROM documents_fts WHERE documents_fts MATCH ?1 LIMIT 1"},
  };
  for (auto& s : stmts) {
    auto st = part.db.prepare(s.sql);
    if (!st) return fail(st.error());
    *s.stmt = std::move(*st);
  }
  parts_.push_back(std::move(part));
  return {};
}

Result<IndexReader> IndexReader::open(const std::string& db_path, std::shared_ptr<std::shared_mutex> commit_gate) {
  IndexReader r;
  r.db_path_ = db_path;
  r.commit_gate_ = std::move(commit_gate);
  if (auto p = r.add_part(db_path); !p) return fail(p.error());
  auto files = index_parts(r.parts_[0].db);
  if (!files) return fail(files.error());
  r.files_ = *files;
  for (size_t k = 1; k < r.files_; ++k)
    if (auto p = r.add_part(part_file_path(db_path, k)); !p) return fail(p.error());
  auto max_id = r.parts_[0].db.prepare("SELECT max(id) FROM documents");
  if (!max_id) return fail(max_id.error());
  r.max_id_ = std::move(*max_id);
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

Result<std::vector<IndexReader::Range>> IndexReader::begin_ranges(size_t most) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  // No commit of this process's writer lands while the parts begin.
  std::shared_lock<std::shared_mutex> gate;
  if (commit_gate_) gate = std::shared_lock(*commit_gate_);
  auto first = begin_read(parts_[0]);
  if (!first) return fail(first.error());
  std::vector<Range> ranges;
  if (files_ > 1) {
    for (size_t k = 1; k < files_; ++k) {
      auto seen = begin_read(parts_[k]);
      if (!seen) return fail(seen.error());
      if (*seen != *first) return ranges;
    }
    for (size_t k = 0; k < files_; ++k) ranges.push_back({k, kMin, kMax});
    return ranges;
  }
  auto m = max_id_.step();
  int64_t max_id = m && *m ? max_id_.int64(0) : 0;
  max_id_.reset();
  if (!m) return fail(m.error());
  // Connections are opened when the index first grows large enough to need them; one
  // that cannot be opened only means fewer parts.
  size_t parts = std::clamp<size_t>(static_cast<size_t>(max_id / kRowsPerPart), 1, most);
  while (parts_.size() < parts && add_part(db_path_)) {
  }
  parts = std::min(parts, parts_.size());
  for (size_t k = 1; k < parts; ++k) {
    auto seen = begin_read(parts_[k]);
    if (!seen) return fail(seen.error());
    if (*seen != *first) return ranges;
  }
  // Part k ranks the rows from 1 + max_id / parts * k on; the ends are open.
  for (size_t k = 0; k < parts; ++k) {
    int64_t step = max_id / static_cast<int64_t>(parts);
    ranges.push_back({k, k == 0 ? kMin : 1 + step * static_cast<int64_t>(k),
                      k + 1 == parts ? kMax : step * static_cast<int64_t>(k + 1)});
  }
  return ranges;
}

void IndexReader::end_all() {
  for (auto& p : parts_)
    if (p.db.in_transaction()) (void)p.db.exec("COMMIT");
}

Result<void> IndexReader::count_part(size_t k, const std::string& fts_query) {
  Part& part = parts_[k];
  part.rank->counts = {};
  auto row = part.first_path.step();
  std::string token = row && *row ? path_token(part.first_path.text(0)) : std::string();
  part.first_path.reset();
  if (!row) return fail(row.error());
  if (token.empty()) {
    part.rank->counts.counted = true;  // an empty file counts nothing
    return {};
  }
  // The query matched or not, one row that surely matches makes the counts be taken; its
  // phrase comes last, after those of the query.
  std::string counting = "(" + fts_query + ") OR path:" + token;
  part.figures.bind(1, counting);
  auto done = part.figures.step();
  part.figures.reset();
  if (!done) return fail(done.error());
  if (!part.rank->counts.counted) return fail("the index could not count a query");
  return {};
}

Result<void> IndexReader::count_together(const std::vector<Range>& ranges, const std::string& fts_query) {
  // Ranges of one file share its counts; files are counted each on its own.
  size_t files = files_ > 1 ? files_ : 1;
  std::vector<Result<void>> counted(files);
  run_each(files, [&](size_t k) { counted[k] = count_part(k, fts_query); });
  int64_t rows = 0, tokens = 0;
  std::vector<int64_t> hits;
  for (size_t k = 0; k < files; ++k) {
    if (!counted[k]) return fail(counted[k].error());
    const FileCounts& c = parts_[k].rank->counts;
    rows += c.rows;
    tokens += c.tokens;
    if (hits.size() < c.hits.size()) hits.resize(c.hits.size(), 0);
    for (size_t i = 0; i < c.hits.size(); ++i) hits[i] += c.hits[i];
  }
  together_ = rank_figures(rows, tokens, hits);
  for (const Range& r : ranges) parts_[r.part].rank->given = &together_;
  return {};
}

Result<std::vector<IndexReader::Ranked>> IndexReader::rank_range(const Range& range, const std::string& fts_query,
                                                                  int limit) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  Part& part = parts_[range.part];
  RankState& state = *part.rank;
  state.keep = static_cast<size_t>(std::max(limit, 0));
  state.best.clear();
  // A range that is the whole file leaves the rows unchecked.
  bool whole = range.from == kMin && range.to == kMax;
  Statement& match = whole ? part.match : part.match_range;
  match.bind(1, fts_query);
  if (!whole) match.bind(2, range.from).bind(3, range.to);
  auto row = match.step();
  match.reset();
  if (!row) {
    state.best.clear();
    return fail(row.error());
  }
  std::vector<Ranked> out;
  for (const KeptRow& kept : state.take_best()) out.push_back({kept.score, kept.rowid, range.part});
  return out;
}

Result<std::vector<StoredDocument>> IndexReader::top_documents(const std::string& fts_query, int limit) {
  // Every part reads the same commit, and the stored values come from it too. A commit
  // landing between the parts' first reads is seen by some of them only: then again.
  size_t most = reader_parts();
  std::vector<Range> ranges;
  for (int attempt = 0;; ++attempt) {
    auto begun = begin_ranges(most);
    if (!begun) {
      end_all();
      return fail(begun.error());
    }
    if (!begun->empty()) {
      ranges = std::move(*begun);
      break;
    }
    end_all();
    // A steady stream of commits: one connection sees one. The files of an index in parts
    // are committed behind the writer's gate, so they disagree only while another process
    // writes them, which the folder's lock leaves to a crashed one's last commit.
    if (attempt == 2 && files_ == 1) most = 1;
    if (attempt > 2) std::this_thread::yield();
    if (attempt == 1000) return fail(std::string("the parts of the search index do not agree"));
  }
  auto finish = [&](std::string error) -> Result<std::vector<StoredDocument>> {
    end_all();
    return fail(std::move(error));
  };

  if (ranges.size() > 1)
    if (auto counted = count_together(ranges, fts_query); !counted) return finish(counted.error());
  std::vector<Result<std::vector<Ranked>>> ranked(ranges.size());
  run_each(ranges.size(), [&](size_t k) { ranked[k] = rank_range(ranges[k], fts_query, limit); });
  for (auto& p : parts_) p.rank->given = nullptr;
  std::vector<Ranked> all;
  for (auto& r : ranked) {
    if (!r) return finish(r.error());
    all.insert(all.end(), r->begin(), r->end());
  }
  auto better = [](const Ranked& a, const Ranked& b) { return a.rank < b.rank || (a.rank == b.rank && a.id < b.id); };
  std::sort(all.begin(), all.end(), better);
  if (all.size() > static_cast<size_t>(std::max(limit, 0))) all.resize(static_cast<size_t>(std::max(limit, 0)));

  std::vector<StoredDocument> docs;
  for (const Ranked& r : all) {
    Statement& load = parts_[r.part].load;
    load.bind(1, r.id);
    auto row = load.step();
    if (row && *row)
      docs.push_back({std::string(load.text(0)), std::string(load.text(1)), std::string(load.text(2)),
                      std::string(load.text(3))});
    load.reset();
    if (!row) return finish(row.error());
  }
  end_all();
  return docs;
}

}  // namespace quillery::search
