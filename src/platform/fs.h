#pragma once
// File helpers. Errors are the system error text (" (os error N)").
#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/result.h"

namespace quillery::platform {

// Whole file as bytes.
Result<std::string> read_file(const std::string& path);
// Whole file, which must be UTF-8 ("stream did not contain valid UTF-8" otherwise).
Result<std::string> read_text_file(const std::string& path);

// A regular file read whole, with its status as it was opened.
struct RegularFile {
  std::string content;
  struct stat status;
};
inline constexpr std::size_t kNoSizeLimit = static_cast<std::size_t>(-1);
// Reads `path` (links followed, any length) only when it is a regular file: it is opened
// without blocking, so a FIFO or a device never stalls the reader, and looked at before any
// byte is read. A folder fails with EISDIR, any other kind with EINVAL, a file larger than
// `max_size` with EFBIG; the last two also write one line on standard error, as the file is
// being skipped.
Result<RegularFile> read_regular_file(const std::string& path, std::size_t max_size = kNoSizeLimit);
// The same, as UTF-8 text.
Result<std::string> read_regular_text_file(const std::string& path);

// The mode a new file gets: `requested` less the process's file-creation mask, as open()
// gives it. The mask is read without changing it (umask() would race with other threads).
mode_t new_file_mode(mode_t requested = 0666);

// How `write_file_atomic` replaces a file.
struct AtomicWriteOptions {
  mode_t new_mode = 0666;         // a file that does not exist yet: this less the umask
  bool keep_mode = true;          // an existing file keeps its mode; false: the new file's always
  bool follow_links = true;       // a symbolic link is written through to its target; false: replaced
  bool refuse_read_only = true;   // an existing file we may not write is refused, as writing into it would be
  bool sync_folder = true;        // the folder is synced after the rename, so that the new name is durable
  bool sweep_folder = false;      // stale temporaries of ours in the folder are removed first
  // Set: the file is replaced only while it still holds exactly this text (the step is then
  // `changed`, and nothing was replaced). Compare-and-swap for files that other programs
  // edit too.
  std::optional<std::string_view> only_if_content = std::nullopt;
};

// The step at which a replacement failed; some callers name it in their error text.
enum class AtomicWriteStep { write, mode, rename, changed };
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
// Removes the stale temporaries of `target` alone (in a folder that other programs share).
void remove_stale_temporaries_of(const std::string& target);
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

// Creates a new file that must not exist yet (O_EXCL), with the whole content; its mode is
// `mode` less the umask, as for every new file.
// On failure after creation the half-written file is removed.
Result<void> create_file_exclusive(const std::string& path, std::string_view content, mode_t mode = 0666);

// mkdir -p; existing folders are fine. New folders get 0777 less the umask, as mkdir(1) gives them.
Result<void> create_dirs(const std::string& path);

bool exists(const std::string& path);       // follows links
bool is_dir(const std::string& path);       // follows links
bool is_file(const std::string& path);      // follows links

}  // namespace quillery::platform
