#include "search/index_schema.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quillery::search {

namespace path = platform::path;

namespace {

constexpr std::string_view kFilePrefix = "brain-";
constexpr std::string_view kFileSuffix = ".sqlite3";
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kRebuildSuffix = ".rebuild";
constexpr const char* kSqliteSuffixes[] = {"", "-journal", "-wal", "-shm"};

// A section's settings, kept in its folder beside the notes.
constexpr std::string_view kSectionFile = ".section.md";

// Notes larger than this are left out of the index.
constexpr std::size_t kMaxIndexedNoteBytes = std::size_t{64} << 20;

constexpr const char* kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE documents(
  id INTEGER PRIMARY KEY AUTOINCREMENT,  -- never given again: readers keep sizes by id
  path TEXT NOT NULL UNIQUE,
  filename TEXT NOT NULL,
  section TEXT NOT NULL,
  content TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  checked_ns INTEGER NOT NULL);
-- The stat compare at open reads this, not the table and its texts.
CREATE INDEX documents_stamp ON documents(path, size, mtime_ns, ctime_ns, inode, checked_ns);
CREATE VIRTUAL TABLE documents_fts USING fts5(
  path, filename, section, content,
  content='documents', content_rowid='id',
  tokenize='notes remove_diacritics 2');
)sql";

uint64_t fnv1a(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

int64_t ns(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t now_ns() {
  struct timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return ns(t);
}

}  // namespace

std::string_view index_schema() { return kSchema; }

std::string path_token(std::string_view p) {
  // FNV-1a, 64 bits: stable across runs, and collisions among one brain's paths are
  // beyond reach. The leading letter keeps the token a word for the tokenizer.
  char buf[24];
  std::snprintf(buf, sizeof buf, "p%016llx", static_cast<unsigned long long>(fnv1a(p)));
  return buf;
}

SearchDocument make_document(const std::string& note_path, const std::string& brain_root,
                             std::string content) {
  SearchDocument doc;
  doc.path = platform::lossy_utf8(note_path);
  if (platform::is_valid_utf8(path::file_name(note_path))) doc.filename = path::file_stem(note_path);
  if (auto rest = path::strip_prefix(note_path, brain_root)) {
    std::string first = rest->substr(0, rest->find('/'));
    if (platform::is_valid_utf8(first)) doc.section = std::move(first);
  }
  doc.content = std::move(content);
  return doc;
}

bool is_note_name(std::string_view name) { return path::has_md_extension(name) && name != kSectionFile; }

bool NoteStamp::racy() const {
  // File times come from a clock that advances in ticks of a few milliseconds; a file
  // system that keeps whole seconds only may be up to two seconds behind.
  constexpr int64_t kTick = 100'000'000;
  int64_t coarse = ctime_ns % 1'000'000'000 == 0 ? 2'000'000'000 : 0;
  return ctime_ns + coarse + kTick >= checked_ns;
}

NoteStamp stamp_of(const struct stat& st) {
  NoteStamp s;
  s.size = static_cast<int64_t>(st.st_size);
  s.mtime_ns = ns(st.st_mtim);
  s.ctime_ns = ns(st.st_ctim);
  s.inode = static_cast<int64_t>(st.st_ino);
  return s;
}

// Only a regular file is read, so a FIFO or a device named like a note never stalls or
// floods the index. The stamp is taken before the read: a change during the read then
// shows at the next open.
Result<NoteText> read_note(const std::string& note_path) {
  NoteText note;
  int64_t checked = now_ns();
  auto file = platform::read_regular_file(note_path, kMaxIndexedNoteBytes);
  if (!file) return fail(file.error());
  if (!platform::is_valid_utf8(file->content)) return fail(std::string(platform::kInvalidUtf8));
  note.stamp = stamp_of(file->status);
  note.stamp.checked_ns = checked;
  note.content = std::move(file->content);
  return note;
}

bool is_damage_error(std::string_view error) {
  for (int code : {SQLITE_CORRUPT, SQLITE_NOTADB})
    if (error.find(sqlite3_errstr(code)) != std::string_view::npos) return true;
  return false;
}

Result<bool> is_index_of(Database& db, const std::string& notes_dir, const std::string& db_name) {
  auto app = db.query_int("PRAGMA " + db_name + ".application_id");
  if (!app) return fail(app.error());
  auto version = db.query_int("PRAGMA " + db_name + ".user_version");
  if (!version) return fail(version.error());
  if (*app != kApplicationId || *version != kSchemaVersion) return false;
  auto st = db.prepare("SELECT value FROM " + db_name + ".meta WHERE key = 'notes_dir'");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  return *row && st->text(0) == notes_dir;
}

std::string index_file_name(const std::string& notes_dir) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a(notes_dir)));
  return std::string(kFilePrefix) + buf + std::string(kFileSuffix);
}

std::string part_file_path(const std::string& db_path, size_t k) {
  return k == 0 ? db_path : db_path + std::string(kPartSuffix) + std::to_string(k);
}

std::string build_file_path(const std::string& db_path) { return db_path + std::string(kRebuildSuffix); }

std::optional<std::string> index_file_owner(std::string_view name) {
  // Index files of earlier versions were all named so.
  constexpr std::string_view kOldName = "index.sqlite3";
  std::string_view base;
  if (name.starts_with(kOldName)) {
    base = kOldName;
  } else if (name.starts_with(kFilePrefix) && name.size() >= kFilePrefix.size() + 16 + kFileSuffix.size() &&
             name.substr(kFilePrefix.size() + 16, kFileSuffix.size()) == kFileSuffix) {
    base = name.substr(0, kFilePrefix.size() + 16 + kFileSuffix.size());
  } else {
    return std::nullopt;
  }
  std::string_view rest = name.substr(base.size());
  if (rest.starts_with(kPartSuffix)) {
    rest.remove_prefix(kPartSuffix.size());
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    rest.remove_prefix(digits);
  }
  if (rest.starts_with(kRebuildSuffix)) rest.remove_prefix(kRebuildSuffix.size());
  for (std::string_view suffix : kSqliteSuffixes)
    if (rest == suffix) return std::string(base);
  return std::nullopt;
}

void remove_database_files(const std::string& db_path) {
  for (const char* suffix : kSqliteSuffixes) ::unlink((db_path + suffix).c_str());
}

}  // namespace quillery::search
