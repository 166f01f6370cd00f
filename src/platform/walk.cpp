#include "platform/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/watcher.h"

namespace quillery::platform {

std::string WalkEntry::path() const { return path::join(folder, name); }

namespace {

bool is_kernel_file_system(long type) {
  switch (static_cast<unsigned long>(type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
      return true;
    default:
      return false;
  }
}

using FolderId = std::pair<dev_t, ino_t>;

// Folders open at once below the root; a folder above them is found again through ".." of
// the one below it (or, past a link, by name from the root), so neither depth nor the
// descriptor limit ends a walk.
constexpr size_t kOpenLevels = 8;

// The folders that hold `fd` (it included), up to the file system's root: a link to any of
// them would walk the tree again from above.
std::set<FolderId> enclosing_folders(int fd) {
  std::set<FolderId> out;
  struct stat st{};
  if (::fstat(fd, &st) != 0) return out;
  out.insert({st.st_dev, st.st_ino});
  Fd up(::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  while (up.fd >= 0 && ::fstat(up.fd, &st) == 0 && out.insert({st.st_dev, st.st_ino}).second)
    up = Fd(::openat(up.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return out;
}

// The device folder's file system reports itself as a plain tmpfs, so it is known by its
// device number instead: that of the file system mounted at /dev, when /dev is a mount of its
// own (a system whose root is a tmpfs with /dev in it loses nothing).
bool is_device_file_system(int fd) {
  struct stat own{}, dev{}, root{};
  return ::fstat(fd, &own) == 0 && ::stat("/dev", &dev) == 0 && ::stat("/", &root) == 0 &&
         dev.st_dev != root.st_dev && own.st_dev == dev.st_dev;
}

// The kernel's own file systems (processes, devices, system state) hold no notes, only
// views of the machine: a link into one is visited, never walked.
bool on_kernel_file_system(int fd) {
  struct statfs fs{};
  if (::fstatfs(fd, &fs) != 0) return false;
  return is_kernel_file_system(fs.f_type) || (fs.f_type == TMPFS_MAGIC && is_device_file_system(fd));
}

// A folder the walk cannot open for want of descriptors is not passed over in silence.
void report_unopened(const std::string& path, int err) {
  if (err != EMFILE && err != ENFILE) return;
  std::string line = "[quillery] " + lossy_utf8(path) + " could not be walked: " + os_error_text(err) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

using Names = std::vector<std::pair<std::string, unsigned char>>;

// The names of a folder, with the type the listing gives.
bool list(int dir_fd, Names& names) {
  int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return false;
  DIR* d = ::fdopendir(list_fd);
  if (!d) {
    ::close(list_fd);
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n, e->d_type);
  }
  ::closedir(d);
  return true;
}

// Depth first without recursion: the folders from the root down to the one being listed are
// a stack of their own, so a tree of any depth walks in constant stack. Their paths share one
// text, each folder's path being a prefix of the next.
struct Walker {
  const WalkRules& rules;
  const std::function<void(const WalkEntry&)>& visit;
  std::set<FolderId> entered;
  std::set<FolderId> enclosing;

  struct Level {
    Fd fd;  // closed for the levels below the root and above the open window
    std::string name;  // in its parent
    FolderId id;
    size_t path_size;  // the length of this folder's path in `path`
    Names names;
    size_t next = 0;  // the next of `names` to visit
    std::vector<std::pair<std::string, FolderId>> later;  // folders entered after the names
    size_t next_later = 0;
  };
  int root_fd = -1;
  std::string path;          // the path of the deepest level
  size_t relative_from = 0;  // where the path below the root begins in `path`
  std::vector<Level> levels;  // levels[0] is the root, whose descriptor is root_fd
  size_t first_open = 1;      // levels[1 .. first_open) are closed

  int fd_at(size_t depth) const { return depth == 0 ? root_fd : levels[depth].fd.fd; }
  std::string path_of(size_t depth) const { return path.substr(0, levels[depth].path_size); }

  // A folder that is there but could not be opened or listed: what lies below it is unknown,
  // not gone.
  void unopened(const std::string& folder, int err) {
    report_unopened(folder, err);
    if (rules.unlisted && err != ENOENT && err != ENOTDIR) rules.unlisted(folder, err);
  }

  // The descriptor of `depth`, opened again by name from the root when it was given back;
  // -1 when the folder is no longer where it was, or could not be opened again (then the
  // rest of its listing is reported as not visited).
  int reopen(size_t depth) {
    int fd = reopen_at(depth);
    if (fd < 0 && errno != 0) unopened(path_of(depth), errno);
    return fd;
  }
  int reopen_at(size_t depth) {
    if (depth == 0 || depth >= first_open) return fd_at(depth);
    size_t keep_from = depth + 1 > kOpenLevels ? depth + 1 - kOpenLevels : 1;
    Fd transient;
    int at = root_fd;
    for (size_t k = 1; k <= depth; ++k) {
      Fd fd(::openat(at, levels[k].name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat st{};
      if (fd.fd < 0) return -1;
      if (::fstat(fd.fd, &st) != 0 || FolderId{st.st_dev, st.st_ino} != levels[k].id) {
        errno = 0;  // moved away: what it held is not below this folder any more
        return -1;
      }
      if (k >= keep_from) {
        levels[k].fd = std::move(fd);
        at = levels[k].fd.fd;
      } else {
        transient = std::move(fd);
        at = transient.fd;
      }
    }
    first_open = keep_from;
    return fd_at(depth);
  }

  // Whether the folder is entered: each real folder once, and never one that holds the root,
  // so that links to /, to the home folder or back up end at once.
  bool enter(const std::string& name, const WalkEntry& e) {
    if (rules.skip_folder && rules.skip_folder(name)) return false;
    if (rules.links == WalkRules::Links::never && e.is_link) return false;
    FolderId id{e.target->st_dev, e.target->st_ino};
    return !enclosing.contains(id) && entered.insert(id).second;
  }

  // Opens and lists a folder below `depth` and makes it the deepest level.
  void descend(size_t depth, const std::string& name, FolderId id) {
    int dir_fd = reopen(depth);
    if (dir_fd < 0) return;
    const size_t parent_size = path.size();
    path = path::join(path, name);
    Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Names names;
    bool listed = false;
    if (fd.fd < 0) {
      unopened(path, errno);
    } else if (on_kernel_file_system(fd.fd)) {
      // a link into the kernel's views: visited by its parent, not walked
    } else if (!rules.before_listing || rules.before_listing(fd.fd, path)) {
      listed = list(fd.fd, names);
      if (!listed) unopened(path, errno);
    }
    if (!listed) {
      path.resize(parent_size);
      return;
    }
    levels.push_back({std::move(fd), name, id, path.size(), std::move(names), 0, {}, 0});
    // Past the window the oldest open folder below the root gives its descriptor back.
    if (levels.size() - first_open > kOpenLevels) levels[first_open++].fd = Fd();
  }

  // Leaves the deepest level. Its parent, when given back, is found again through "..".
  void ascend() {
    const size_t depth = levels.size() - 1;
    const size_t parent = depth - 1;
    if (parent > 0 && parent < first_open && levels[depth].fd.fd >= 0) {
      Fd up(::openat(levels[depth].fd.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat st{};
      if (up.fd >= 0 && ::fstat(up.fd, &st) == 0 && FolderId{st.st_dev, st.st_ino} == levels[parent].id) {
        levels[parent].fd = std::move(up);
        first_open = parent;
      }
    }
    levels.pop_back();
    first_open = std::min(first_open, levels.size());
    path.resize(levels.back().path_size);
  }

  // Visits the next name of the deepest level, entering it when it is a folder to enter.
  void step(size_t depth) {
    Level& level = levels[depth];
    const std::string name = level.names[level.next].first;
    const unsigned char type = level.names[level.next].second;
    ++level.next;
    int dir_fd = reopen(depth);
    if (dir_fd < 0) {
      level.next = level.names.size();  // the folder is gone from its place: nothing more of it
      level.later.clear();
      return;
    }
    struct stat st{};
    const struct stat* target = nullptr;
    WalkEntry::Kind kind = WalkEntry::Kind::file;
    bool is_link = type == DT_LNK;
    if (type != DT_REG) {
      if (type == DT_UNKNOWN) {
        struct stat own{};
        is_link = ::fstatat(dir_fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
      }
      if (::fstatat(dir_fd, name.c_str(), &st, 0) == 0) {
        target = &st;
        kind = S_ISDIR(st.st_mode) ? WalkEntry::Kind::folder
               : S_ISREG(st.st_mode) ? WalkEntry::Kind::file
                                      : WalkEntry::Kind::other;
      } else {
        kind = WalkEntry::Kind::unknown;
      }
    }
    std::string_view relative =
        depth == 0 ? std::string_view() : std::string_view(path).substr(relative_from);
    WalkEntry e{dir_fd, path, relative, name, kind, is_link, target};
    visit(e);
    if (kind != WalkEntry::Kind::folder || !enter(name, e)) return;
    FolderId id{st.st_dev, st.st_ino};
    if (rules.folders_last)
      levels[depth].later.emplace_back(name, id);
    else
      descend(depth, name, id);
  }

  void run() {
    while (!levels.empty()) {
      const size_t depth = levels.size() - 1;
      Level& level = levels[depth];
      if (level.next < level.names.size()) {
        step(depth);
      } else if (level.next_later < level.later.size()) {
        auto [name, id] = level.later[level.next_later++];
        descend(depth, name, id);
      } else if (depth == 0) {
        return;
      } else {
        ascend();
      }
    }
  }
};

}  // namespace

Result<void> walk_tree_at(int root_fd, const std::string& root, const WalkRules& rules,
                          const std::function<void(const WalkEntry&)>& visit) {
  Walker w{rules, visit, {}, enclosing_folders(root_fd), root_fd, root, 0, {}, 1};
  if (!rules.brain.empty()) {
    auto brain_fd = open_any_length(rules.brain, O_PATH | O_DIRECTORY);
    if (brain_fd) {
      Fd owned(*brain_fd);
      std::set<FolderId> holding = enclosing_folders(owned.fd);
      struct stat st{};
      if (::fstat(root_fd, &st) == 0 && holding.contains({st.st_dev, st.st_ino})) return {};
      w.enclosing.merge(holding);
    }
  }
  // A root reached through a link into the kernel's views (a section linked to /proc) is not walked.
  if (on_kernel_file_system(root_fd)) return {};
  Names names;
  if (!list(root_fd, names)) {
    // Opened but not listed (the descriptor for the listing was the one too many): what
    // lies below is unknown, as when the root could not be opened at all.
    int err = errno;
    report_unopened(root, err);
    return fail(os_error_text(err));
  }
  w.relative_from = path::join(root, "x").size() - 1;
  w.levels.push_back({Fd(), "", {}, root.size(), std::move(names), 0, {}, 0});
  w.run();
  return {};
}

Result<void> walk_tree(const std::string& root, const WalkRules& rules,
                       const std::function<void(const WalkEntry&)>& visit) {
  auto fd = open_any_length(root, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  Fd owned(*fd);
  return walk_tree_at(owned.fd, root, rules, visit);
}

}  // namespace quillery::platform
