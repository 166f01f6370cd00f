/*
 * Wraps Linux system calls the notes store needs: birth and modification times from statx, a
 * rename that refuses to overwrite, a directory listing that settles links and unknown entry types
 * by stat, and the note file name test.
 */
#include "notes/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs.h"
#include "platform/text.h"

namespace quillery::notes {

Result<FileTimes> file_times(const std::string& path) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &stx) != 0)
    return fail(platform::os_error_text(errno));
  FileTimes t;
  // stx_mask tells which times the file system returned; a time it lacks stays empty.
  if (stx.stx_mask & STATX_BTIME) t.created = stx.stx_btime.tv_sec;
  if (stx.stx_mask & STATX_MTIME) t.modified = stx.stx_mtime.tv_sec;
  return t;
}

std::uint64_t record_seconds(std::optional<std::int64_t> t) {
  // Zero and negative times both give 0.
  return t && *t > 0 ? static_cast<std::uint64_t>(*t) : 0;
}

int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // Only EINVAL and ENOSYS, where the flag is not supported, take the fallback; any other error,
  // EEXIST included, is returned as is.
  if (err != EINVAL && err != ENOSYS) return err;
  // File systems without the flag: keep the check as close to the rename as we can.
  struct stat st;
  // lstat, so even a dangling link at `to` counts as taken.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Result<std::vector<DirItem>> list_dir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(platform::os_error_text(errno));
  int fd = ::dirfd(d);
  std::vector<DirItem> out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // A write cut short by a crash leaves its temporary behind; the next listing removes it.
    if (platform::remove_if_stale_temporary(dir, name)) continue;
    DirItem item{std::move(name)};
    if (e->d_type == DT_REG) {
      item.is_file = true;
    } else if (e->d_type == DT_DIR) {
      item.is_dir = true;
    } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, item.name.c_str(), &st, 0) == 0) {
        item.is_file = S_ISREG(st.st_mode);
        item.is_dir = S_ISDIR(st.st_mode);
      }
    }
    out.push_back(std::move(item));
  }
  ::closedir(d);
  return out;
}

bool is_note_file_name(const std::string& name) {
  // "a.md" passes; ".md" and ".x.md" do not.
  return name.size() > 2 && name.ends_with(".md") && name.front() != '.';
}

}  // namespace quillery::notes
