#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/watcher.h"

namespace quillery::platform {
namespace {

std::unexpected<std::string> errno_fail() { return fail(os_error_text(errno)); }

Result<void> write_all(int fd, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno_fail();
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  return {};
}

// Resolves a chain of symbolic links so that the write lands on the link's target.
std::string resolve_links(const std::string& path) {
  std::string cur = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
    char buf[PATH_MAX];
    ssize_t n = readlink(cur.c_str(), buf, sizeof buf - 1);
    if (n < 0) return cur;
    std::string target(buf, static_cast<size_t>(n));
    if (!path::is_absolute(target)) {
      auto dir = path::parent(cur);
      target = path::join(dir && !dir->empty() ? *dir : ".", target);
    }
    cur = target;
  }
  return cur;
}

}  // namespace

namespace {

// Reads from `fd` to its end; more than `max_size` bytes fail with EFBIG.
Result<void> read_all(int fd, const struct stat& st, std::string& out, std::size_t max_size) {
  if (S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(std::min(static_cast<std::size_t>(st.st_size), max_size));
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno_fail();
    }
    if (r == 0) return {};
    if (static_cast<std::size_t>(r) > max_size - out.size()) return fail(os_error_text(EFBIG));
    out.append(buf, static_cast<size_t>(r));
  }
}

void report_skipped(const std::string& path, const std::string& why) {
  std::string line = "[quillery] " + lossy_utf8(path) + " was skipped: " + why + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Result<std::string> read_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return errno_fail();
  struct stat st;
  if (fstat(fd.fd, &st) != 0) return errno_fail();
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  std::string out;
  if (auto r = read_all(fd.fd, st, out, kNoSizeLimit); !r) return fail(r.error());
  return out;
}

Result<std::string> read_text_file(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return fail(std::string(kInvalidUtf8));
  return bytes;
}

Result<RegularFile> read_regular_file(const std::string& path, std::size_t max_size) {
  auto opened = open_any_length(path, O_RDONLY | O_NONBLOCK);
  if (!opened) return fail(opened.error());
  Fd fd(*opened);
  RegularFile file{};
  if (fstat(fd.fd, &file.status) != 0) return errno_fail();
  if (S_ISDIR(file.status.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(file.status.st_mode)) {
    report_skipped(path, "it is not a regular file");
    return fail(os_error_text(EINVAL));
  }
  const std::string too_large = os_error_text(EFBIG);
  // The size is checked again while reading: a file may grow, and some report no size.
  auto r = static_cast<std::uint64_t>(file.status.st_size) > max_size
               ? fail(too_large)
               : read_all(fd.fd, file.status, file.content, max_size);
  if (!r && r.error() == too_large) report_skipped(path, "it is larger than " + std::to_string(max_size) + " bytes");
  if (!r) return fail(r.error());
  return file;
}

Result<std::string> read_regular_text_file(const std::string& path) {
  auto file = read_regular_file(path);
  if (!file) return fail(file.error());
  if (!is_valid_utf8(file->content)) return fail(std::string(kInvalidUtf8));
  return std::move(file->content);
}

mode_t new_file_mode(mode_t requested) {
  auto status = read_file("/proc/self/status");
  std::string_view text = status ? std::string_view(*status) : std::string_view();
  if (auto at = text.find("\nUmask:"); at != std::string_view::npos) {
    auto rest = text.substr(at + 7);
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    unsigned mask = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), mask, 8).ec == std::errc())
      return requested & ~static_cast<mode_t>(mask) & 07777;
  }
  return requested & ~mode_t{022};  // the usual mask, when the system does not tell
}

namespace {

constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempRandom = 6;  // mkostemp's XXXXXX

std::string folder_of(const std::string& target) {
  auto dir = path::parent(target);
  return dir && !dir->empty() ? *dir : ".";
}

// The file's own folder, synced so that a rename into it survives a power cut. File systems
// that cannot sync a folder say so with EINVAL; the rename has happened either way, so a
// failure here is not the write's.
void sync_folder(const std::string& folder) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  (void)::fsync(dfd);
  ::close(dfd);
}

}  // namespace

Result<TemporaryFile> TemporaryFile::beside(const std::string& target) {
  const std::string tmpl =
      path::join(folder_of(target), "." + path::file_name(target) + std::string(kTempInfix) + "XXXXXX");
  // A sweep may find the new file before our lock is on it and take it for stale; then its name
  // is gone by the time we hold the lock, and we start again under another name.
  for (int attempt = 0;; ++attempt) {
    std::string name = tmpl;
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno_fail();
    TemporaryFile file(fd, std::move(name));
    // Without lock support (some network file systems) the file is written unlocked.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return errno_fail();
    if (st.st_nlink > 0 || attempt >= 8) return file;
    file.release();
  }
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  other.path_.clear();
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

bool is_temporary_name(std::string_view name) {
  if (name.size() < 1 + 1 + kTempInfix.size() + kTempRandom || name.front() != '.') return false;
  std::string_view random = name.substr(name.size() - kTempRandom);
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!std::all_of(random.begin(), random.end(), alnum)) return false;
  return name.substr(name.size() - kTempRandom - kTempInfix.size(), kTempInfix.size()) == kTempInfix;
}

bool remove_if_stale_temporary(const std::string& folder, const std::string& name) {
  if (!is_temporary_name(name)) return false;
  const std::string p = path::join(folder, name);
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat held, now;
  // Only a regular file whose lock nobody holds, and only while the name still names it.
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(p.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
    removed = ::unlink(p.c_str()) == 0;
  ::close(fd);
  return removed;
}

namespace {

void remove_stale_temporaries_named(const std::string& folder, std::string_view prefix) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.starts_with(prefix) && is_temporary_name(name)) names.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : names) remove_if_stale_temporary(folder, name);
}

}  // namespace

void remove_stale_temporaries(const std::string& folder) { remove_stale_temporaries_named(folder, "."); }

void remove_stale_temporaries_of(const std::string& target) {
  remove_stale_temporaries_named(folder_of(target), "." + path::file_name(target) + std::string(kTempInfix));
}

namespace {

// Another program appends by opening the file and then writing into it, however long after:
// a write that comes after the exchange goes into the file taken out, and is lost with it. A
// read lease is granted only while nobody has the file open for writing, and an open for
// writing while it is held waits and shows as a break of it. So a file compared under a lease
// that is still whole after the exchange had no write under way, and none can come into it.
// The kernel signals the break with SIGURG, which is ignored unless the process handles it.
constexpr int kLeaseTries = 200;
constexpr useconds_t kLeaseWaitUs = 5000;

bool lease_signal_ignored() {
  struct sigaction now {};
  if (::sigaction(SIGURG, nullptr, &now) != 0) return false;
  return !(now.sa_flags & SA_SIGINFO) && (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN);
}

// Waits a while for a writer to close the file. False where no lease is to be had (a file of
// another owner, a file system without leases) or a writer keeps the file open: the swap then
// goes on unguarded.
bool take_read_lease(int fd) {
  if (!lease_signal_ignored() || ::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
  for (int i = 0; i < kLeaseTries; ++i) {
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return true;
    if (errno != EAGAIN) return false;
    ::usleep(kLeaseWaitUs);
  }
  return false;
}

// Someone opened the file for writing since the lease was taken (and waits for it).
bool lease_broken(int fd) { return ::fcntl(fd, F_GETLEASE) != F_RDLCK; }

// The same file, not written since: the exchange itself changes the status-change time.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Puts the new file in place only while the target still holds `expected`. The target is
// compared just before; then the two are exchanged rather than renamed where the file
// system can, so the replaced file comes out at the temporary's name and is known for
// certain, and goes back at once when another program replaced it in that instant.
// The file that comes out is locked before the exchange, as every temporary is: under the
// temporary's name an unlocked file is a killed writer's leftover, and another process's
// sweep would remove it before it was recognised.
std::expected<void, AtomicWriteError> swap_if_unchanged(TemporaryFile& tmp, const std::string& target,
                                                        std::string_view expected) {
  auto changed = [] { return std::unexpected(AtomicWriteError{AtomicWriteStep::changed, os_error_text(EAGAIN)}); };
  auto rename_failed = [](int err) { return std::unexpected(AtomicWriteError{AtomicWriteStep::rename, os_error_text(err)}); };
  struct stat compared{};
  Fd now(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (now.fd < 0 || fstat(now.fd, &compared) != 0 || !S_ISREG(compared.st_mode)) return changed();
  // Released when `now` is closed, so a writer waiting for it goes on at once.
  const bool leased = take_read_lease(now.fd);
  {
    std::string text;
    if (fstat(now.fd, &compared) != 0 || !read_all(now.fd, compared, text, expected.size() + 1) || text != expected)
      return changed();
  }
  while (::flock(now.fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  if (::renameat2(AT_FDCWD, tmp.path().c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    Fd out(::open(tmp.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat replaced{};
    if (out.fd >= 0) {
      // The old file goes with the temporary, unless it was written or is about to be.
      if (::fstat(out.fd, &replaced) == 0 && same_file(replaced, compared) && !(leased && lease_broken(now.fd))) return {};
      // Another program's file came out: held while it goes back.
      while (::flock(out.fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    (void)::renameat2(AT_FDCWD, tmp.path().c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    return changed();
  }
  if (errno == ENOENT) return changed();  // the target is gone
  if (errno != EINVAL && errno != ENOSYS && errno != EXDEV) return rename_failed(errno);
  if (::rename(tmp.path().c_str(), target.c_str()) != 0) return rename_failed(errno);
  tmp.release();
  return {};
}

}  // namespace

std::expected<void, AtomicWriteError> replace_file(const std::string& target_path, std::string_view content,
                                                   const AtomicWriteOptions& options) {
  auto failed = [](AtomicWriteStep step, int err) {
    return std::unexpected(AtomicWriteError{step, os_error_text(err)});
  };
  const std::string target = options.follow_links ? resolve_links(target_path) : target_path;
  const std::string folder = folder_of(target);
  std::optional<mode_t> mode;  // none: the new file's, which its creation gives it
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return failed(AtomicWriteStep::write, EISDIR);
    // A FIFO, a device or a socket in the file's place is not ours to replace.
    if (!S_ISLNK(st.st_mode) && !S_ISREG(st.st_mode)) return failed(AtomicWriteStep::write, EINVAL);
    if (!S_ISLNK(st.st_mode)) {  // a link itself, when not followed, is simply replaced
      if (options.keep_mode) mode = st.st_mode & 07777;
      // The rename would also replace a file we may not write into; refuse it as writing would.
      if (options.refuse_read_only && ::access(target.c_str(), W_OK) != 0) return failed(AtomicWriteStep::write, errno);
    }
  } else if (errno != ENOENT) {
    return failed(AtomicWriteStep::write, errno);
  } else if (options.only_if_content) {
    return failed(AtomicWriteStep::changed, ENOENT);
  }
  if (options.sweep_folder) remove_stale_temporaries(folder);

  auto tmp = TemporaryFile::beside(target);
  if (!tmp) return std::unexpected(AtomicWriteError{AtomicWriteStep::write, tmp.error()});
  if (auto w = write_all(tmp->fd(), content); !w) return std::unexpected(AtomicWriteError{AtomicWriteStep::write, w.error()});
  // One rule for every new file, whoever writes it: what the umask allows.
  if (fchmod(tmp->fd(), mode ? *mode : new_file_mode(options.new_mode)) != 0) return failed(AtomicWriteStep::mode, errno);
  if (fsync(tmp->fd()) != 0) return failed(AtomicWriteStep::write, errno);
  if (options.only_if_content) {
    if (auto swapped = swap_if_unchanged(*tmp, target, *options.only_if_content); !swapped) return swapped;
  } else {
    // Renamed while still open and locked, so that no sweep can take it between close and rename.
    if (::rename(tmp->path().c_str(), target.c_str()) != 0) return failed(AtomicWriteStep::rename, errno);
    tmp->release();
  }
  if (options.sync_folder) sync_folder(folder);
  return {};
}

Result<void> write_file_atomic(const std::string& path, std::string_view content, const AtomicWriteOptions& options) {
  auto r = replace_file(path, content, options);
  if (!r) return fail(std::move(r.error().text));
  return {};
}

Result<void> create_file_exclusive(const std::string& path, std::string_view content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno_fail();
  auto w = write_all(fd, content);
  if (w && fsync(fd) != 0) w = errno_fail();
  if (::close(fd) != 0 && w) w = errno_fail();
  if (!w) ::unlink(path.c_str());
  return w;
}

Result<void> create_dirs(const std::string& p) {
  if (p.empty()) return {};
  std::string cur;
  for (auto c : path::components(p)) {
    if (c == "/") {
      cur = "/";
      continue;
    }
    if (!cur.empty() && cur.back() != '/') cur += '/';
    cur += c;
    if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return errno_fail();
  }
  if (!is_dir(p)) return fail(os_error_text(ENOTDIR));
  return {};
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace quillery::platform
