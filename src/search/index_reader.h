#pragma once
// Reads the last committed state of an index; every call starts from the newest commit.
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/result.h"
#include "search/fts_rank.h"
#include "search/sqlite_db.h"

namespace quillery::search {

struct StoredDocument {
  std::string path, filename, section, content;
};

// An index in parts is ranked on one connection per file at once, with the figures of all
// files together. A large index in one file is ranked in parts of its row range on several
// connections at once: the scores do not depend on the range (they use the whole index's
// figures). Either way the best of each part, merged, are the best of all.
class IndexReader {
 public:
  // `commit_gate` is held shared while the parts begin reading, and by the index's writer
  // while it commits.
  static Result<IndexReader> open(const std::string& db_path, std::shared_ptr<std::shared_mutex> commit_gate = {});
  // The best `limit` documents for an FTS5 expression, best score first; equal scores in
  // row order.
  Result<std::vector<StoredDocument>> top_documents(const std::string& fts_query, int limit);

 private:
  struct Part {
    std::unique_ptr<RankState> rank;  // before db: used by it to the end
    Database db;
    // match ranks the whole file, match_range the rows of a range of it.
    Statement generation, match, match_range, load, first_path, figures;
  };
  struct Ranked {
    double rank;
    int64_t id;
    size_t part;
  };
  // What one connection ranks: the rows of its file from `from` to `to`.
  struct Range {
    size_t part;
    int64_t from, to;
  };
  Result<std::vector<Ranked>> rank_range(const Range& range, const std::string& fts_query, int limit);
  // Counts the rows, tokens and phrase hits of part `k`'s file for the query.
  Result<void> count_part(size_t k, const std::string& fts_query);
  // Counts what the ranges' scores need of the index as a whole, and gives it to every part.
  Result<void> count_together(const std::vector<Range>& ranges, const std::string& fts_query);
  Result<void> add_part(const std::string& file);
  // Begins a read transaction; answers the number of the commit it sees.
  static Result<std::string> begin_read(Part& part);
  // Begins read transactions and answers the ranges to rank; none when the parts did not
  // all see one commit.
  Result<std::vector<Range>> begin_ranges(size_t most);
  void end_all();
  std::string db_path_;
  std::shared_ptr<std::shared_mutex> commit_gate_;
  size_t files_ = 1;  // files of the index; parts_[k] reads file k for k < files_
  std::vector<Part> parts_;
  Statement max_id_;  // on parts_[0]
  RankFigures together_;  // of the query being ranked, when the ranges share them
};

}  // namespace quillery::search
