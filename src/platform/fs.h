#pragma once
// File helpers. Errors are the system error text (" (os error N)").
#include <expected>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/result.h"

namespace quillery::platform {

// Whole file as bytes.
Result<std::string> read_file(const std::string& path);
// Whole file, which must be UTF-8 ("stream did not contain valid UTF-8" otherwise).
Result<std::string> read_text_file(const std::string& path);

// How `write_file_atomic` replaces a file.
struct AtomicWriteOptions {
  mode_t new_mode = 0644;         // mode of a file that does not exist yet
  bool keep_mode = true;          // an existing file keeps its mode; false: `new_mode` always
  bool follow_links = true;       // a symbolic link is written through to its target; false: replaced
  bool refuse_read_only = true;   // an existing file we may not write is refused, as writing into it would be
  bool sync_folder = true;        // the folder is synced after the rename, so that the new name is durable
  bool sweep_folder = false;      // stale temporaries of ours in the folder are removed first
};

// The step at which a replacement failed; some callers name it in their error text.
enum class AtomicWriteStep { write, mode, rename };
struct AtomicWriteError {
  AtomicWriteStep step;
  std::string text;  // the system error text
};

// Replaces `path` atomically: writes a unique temporary file beside the target, flushes it,
// sets its mode and renames it over the target, then syncs the folder. A crash or a full disk
// leaves either the old file or the new one, never a cut one; a failed write removes its
// temporary, and one left by a killed writer is removed by the next sweep of its folder.
std::expected<void, AtomicWriteError> replace_file(const std::string& path, std::string_view content,
                                                   const AtomicWriteOptions& options = {});
// The same with the system error text alone.
Result<void> write_file_atomic(const std::string& path, std::string_view content,
                               const AtomicWriteOptions& options = {});

// The temporaries are named ".NAME.tmp-XXXXXX" beside the target NAME and are locked (flock)
// by their writer for as long as it writes. A temporary that nobody holds was left by a writer
// that died, and is removed.
bool is_temporary_name(std::string_view name);
// Removes every stale temporary of ours directly in `folder`. Never fails; other files,
// and temporaries still being written, are left alone.
void remove_stale_temporaries(const std::string& folder);
// Removes `folder`/`name` when it is a stale temporary of ours; true when it was removed.
bool remove_if_stale_temporary(const std::string& folder, const std::string& name);

// A new temporary beside `target`, open for writing (close-on-exec) and locked; it is removed
// again when destroyed unless `release()` was called after a successful rename.
class TemporaryFile {
 public:
  static Result<TemporaryFile> beside(const std::string& target);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Creates a new file that must not exist yet (O_EXCL), with the whole content.
// On failure after creation the half-written file is removed.
Result<void> create_file_exclusive(const std::string& path, std::string_view content, mode_t mode = 0644);

// mkdir -p; existing folders are fine.
Result<void> create_dirs(const std::string& path);

bool exists(const std::string& path);       // follows links
bool is_dir(const std::string& path);       // follows links
bool is_file(const std::string& path);      // follows links

}  // namespace quillery::platform
