#pragma once
// What an index file holds and how its files are named.
//
// Layout: `documents` holds the stored fields (path unique, case kept, compared as text)
// and the stat of the file each row was read from, under ids never given twice;
// `meta` the notes folder, the number of the last commit and, for an index in parts, how
// many files it has and which build they come from;
// `documents_fts` is an external-content FTS5 index over the same rows. Its `path` column
// holds one opaque token per path (see path_token) so that a `path:` query matches the
// whole path exactly; `filename`, `section` and `content` are lower-cased words with
// positions, diacritics folded so that "cafe" finds "café", and scripts written without
// spaces in characters and bigrams (search/tokenizer.h).
//
// A first index of a large brain is written by several writers at once, each into a file
// of its own ("brain-<hash>.sqlite3" and "brain-<hash>.sqlite3.part<k>"); searches read the
// parts together, and later changes are written to the first file. Ids are unique across
// the parts, so that they order rows as one file would.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "search/sqlite_db.h"

namespace quillery::search {

// Identifies our index among SQLite files; bump the version with any change of the schema
// or of how text is split into words (a kept index is then built again).
inline constexpr int64_t kApplicationId = 0x51494458;  // "QIDX"
inline constexpr int64_t kSchemaVersion = 5;

// The SQL that creates an index's tables (for tools that build one another way).
std::string_view index_schema();

// The single indexed token standing for a whole path value.
std::string path_token(std::string_view path);

struct SearchDocument {
  std::string path;
  std::string filename;
  std::string section;
  std::string content;
};

// The document of the note at `note_path` (as walked or as reported) below `brain_root`.
SearchDocument make_document(const std::string& note_path, const std::string& brain_root,
                             std::string content);

// Whether a file of this name is a note: a ".md" file other than a section's settings file.
bool is_note_name(std::string_view name);

// What a stat of a note file tells about its contents; equal stamps mean an unchanged file.
// `checked_ns` is the wall-clock time at which the stamp was taken.
struct NoteStamp {
  int64_t size = 0, mtime_ns = 0, ctime_ns = 0, inode = 0;
  int64_t checked_ns = 0;
  bool same_file_as(const NoteStamp& o) const {
    return size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns && inode == o.inode;
  }
  // A change made right after the stamp was taken may leave every field as it was (the
  // clock behind file times moves in ticks, or in whole seconds on some file systems);
  // such a stamp proves nothing at the next open.
  bool racy() const;
};

NoteStamp stamp_of(const struct stat& st);

struct NoteText {
  std::string content;
  NoteStamp stamp;
};

// Reads a note that is a regular file of UTF-8 text, stamped as it was read.
Result<NoteText> read_note(const std::string& note_path);

// True for an error that says the index file is damaged: the cure is a rebuild. Other
// errors (a full disk, a read-only folder) leave a kept index as it is.
bool is_damage_error(std::string_view error);

// True when the database (schema `db_name` of the connection) holds our current schema,
// built for exactly this notes folder.
Result<bool> is_index_of(Database& db, const std::string& notes_dir, const std::string& db_name = "main");

// The index file of a notes folder inside the index folder ("brain-<hash>.sqlite3").
std::string index_file_name(const std::string& notes_dir);
// The file of part `k` of the index whose first file is `db_path` (that file for k = 0).
std::string part_file_path(const std::string& db_path, size_t k);
// The file that a build of `db_path` is written to before it is put in its place.
std::string build_file_path(const std::string& db_path);
// For a file in the index folder that belongs to an index (the database, its parts, what
// SQLite and a rebuild leave beside them), that database's file name; nothing for any other file.
std::optional<std::string> index_file_owner(std::string_view name);
// Removes a database file and what SQLite keeps beside it.
void remove_database_files(const std::string& db_path);

}  // namespace quillery::search
