#pragma once
// The only writer of an index: one connection to its first file, with the other parts of
// an index built in parts attached to it. Changes collect in one open transaction until
// commit(); every commit gives each part the same new number, so that readers can tell
// that they see one commit in all of them.
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "search/index_schema.h"
#include "search/sqlite_db.h"

namespace quillery::search {

// The stored paths with the stamps of their files. The paths share one buffer, and find()
// hashes into a flat table: an index of many notes is read without an allocation for each.
struct StoredStamps {
  struct Row {
    size_t offset = 0, length = 0;
    NoteStamp stamp;
  };
  std::string paths;
  std::vector<Row> rows;
  std::string_view path(size_t i) const { return std::string_view(paths).substr(rows[i].offset, rows[i].length); }
  // Makes find() answer; after the rows are in place.
  void index_paths();
  // The row of `path`, or rows.size().
  size_t find(std::string_view path) const;

 private:
  std::vector<uint32_t> slots_;  // open addressing: row + 1, 0 for a free slot
};

// The page cache and FTS5's buffer of pending terms of a writing connection.
Result<void> configure_writer(Database& db, const std::string& db_name = "main");

class IndexWriter {
 public:
  // `db` has the parts after the first attached as "part1", "part2", ...
  static Result<IndexWriter> attach(Database db, size_t parts = 1);
  // Replaces any document with the same path. New rows go to the first file.
  Result<void> add(const SearchDocument& doc, const NoteStamp& stamp);
  Result<void> delete_path(std::string_view path);
  Result<void> delete_all();
  // A failed commit rolls back what was pending.
  Result<void> commit();
  void rollback();
  // Every stored path with the stamp of its file; with a folder, only the paths below it.
  Result<StoredStamps> stamps(std::string_view below = {});
  size_t parts() const { return parts_.size(); }
  // Held while a commit lands in the files, so that the readers given it never see a
  // commit in some parts only.
  std::shared_ptr<std::shared_mutex> commit_gate() const { return gate_; }
  Database& database() { return db_; }

 private:
  struct Part {
    std::string name;  // the schema name: "main", "part1", ...
    Statement find, delete_fts, delete_doc, number;
  };
  Result<void> begin();
  Database db_;
  std::vector<Part> parts_;
  Statement insert_doc_, insert_fts_;
  int64_t next_commit_ = 1;
  std::shared_ptr<std::shared_mutex> gate_ = std::make_shared<std::shared_mutex>();  // the number the next commit gives every part
};

// Opens the writer of the index whose first file is `db_path`, with its parts. Nothing when
// that is no index of ours for `notes_dir`, or one whose parts are missing or of another build.
Result<std::optional<IndexWriter>> open_index_writer(const std::string& db_path, const std::string& notes_dir);

// The number of files of the index whose first file `db` has open (1 without parts).
Result<size_t> index_parts(Database& db);

}  // namespace quillery::search
