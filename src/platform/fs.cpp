#include "platform/fs.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/paths.h"
#include "platform/text.h"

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

Result<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_fail();
  std::string out;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(os_error_text(EISDIR));
  }
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(os_error_text(e));
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_text_file(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return fail(std::string(kInvalidUtf8));
  return bytes;
}

Result<void> write_file_atomic(const std::string& target_path, std::string_view content, mode_t new_mode) {
  std::string target = resolve_links(target_path);
  auto dir = path::parent(target);
  std::string folder = dir && !dir->empty() ? *dir : ".";
  mode_t mode = new_mode;
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return errno_fail();
  }
  std::string tmpl = path::join(folder, "." + path::file_name(target) + ".tmp-XXXXXX");
  std::string buf = tmpl;
  int fd = mkstemp(buf.data());
  if (fd < 0) return errno_fail();
  auto cleanup = [&](int e) {
    ::close(fd);
    ::unlink(buf.c_str());
    return fail(os_error_text(e));
  };
  if (auto w = write_all(fd, content); !w) {
    ::close(fd);
    ::unlink(buf.c_str());
    return w;
  }
  if (fchmod(fd, mode) != 0) return cleanup(errno);
  if (fsync(fd) != 0) return cleanup(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(buf.c_str());
    return fail(os_error_text(e));
  }
  if (::rename(buf.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(buf.c_str());
    return fail(os_error_text(e));
  }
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
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return errno_fail();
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
