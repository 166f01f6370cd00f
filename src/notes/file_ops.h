#pragma once
// File-system steps of the notes store that the shared platform helpers do not cover.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quillery::notes {

// A file's times in Unix seconds, symbolic links followed. `created` is the birth time,
// absent where the file system does not record one.
struct FileTimes {
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> modified;
};
Result<FileTimes> file_times(const std::string& path);

// A time for note records: 0 when absent or before 1970.
std::uint64_t record_seconds(std::optional<std::int64_t> t);

// Renames without ever replacing: fails with EEXIST when `to` appears, even at the last moment.
// Returns the errno, 0 on success.
int rename_no_replace(const std::string& from, const std::string& to);

// One listing entry, its kind decided with symbolic links followed.
struct DirItem {
  std::string name;  // raw bytes
  bool is_file = false;
  bool is_dir = false;
};
// The entries of `dir` in the order the file system lists them, without "." and "..".
// The error is the system error text.
Result<std::vector<DirItem>> list_dir(const std::string& dir);

// A NUL byte would silently cut a path short at the system call: such paths are refused.
inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }
inline constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

// True when a note file name: longer than two bytes, ends in ".md", does not start with ".".
bool is_note_file_name(const std::string& name);

}  // namespace quillery::notes
