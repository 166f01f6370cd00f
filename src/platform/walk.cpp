#include "platform/walk.h"

#include <dirent.h>
#include <fcntl.h>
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

using FolderId = std::pair<dev_t, ino_t>;

// Folders open at once below the root; deeper ones are opened again from their parent by
// name when the walk comes back to them, so a deep tree never runs out of descriptors.
constexpr size_t kOpenLevels = 32;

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

// A folder the walk cannot open for want of descriptors is not passed over in silence.
void report_unopened(const std::string& path, int err) {
  if (err != EMFILE && err != ENFILE) return;
  std::string line = "[quillery] " + lossy_utf8(path) + " could not be walked: " + os_error_text(err) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

struct Walker {
  const WalkRules& rules;
  const std::function<void(const WalkEntry&)>& visit;
  std::set<FolderId> entered;
  std::set<FolderId> enclosing;

  // The folders from the root down to the one being listed. Only the last kOpenLevels of
  // them (and the root) hold a descriptor.
  struct Level {
    Fd fd;
    std::string name;  // in its parent
    FolderId id;
    std::string path;
  };
  int root_fd = -1;
  std::vector<Level> levels;  // levels[0] is the root, whose descriptor is root_fd
  size_t first_open = 1;      // levels[1 .. first_open) are closed

  void unopened(const std::string& path, int err) {
    report_unopened(path, err);
    if (rules.unlisted && err != ENOENT && err != ENOTDIR) rules.unlisted(path, err);
  }

  int fd_at(size_t depth) const { return depth == 0 ? root_fd : levels[depth].fd.fd; }

  // The descriptor of `depth`, opened again when the walk went deeper meanwhile; -1 when
  // the folder is no longer where it was.
  int reopen(size_t depth) {
    int fd = reopen_at(depth);
    // The rest of that folder's listing is not visited.
    if (fd < 0 && errno != 0) unopened(levels[depth].path, errno);
    return fd;
  }
  int reopen_at(size_t depth) {
    if (depth == 0 || depth >= first_open) return fd_at(depth);
    // From the deepest open folder above it (the root: the open ones are all below).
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

  // The names of a folder, with the type the listing gives.
  static bool list(int dir_fd, std::vector<std::pair<std::string, unsigned char>>& names) {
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

  // Whether the folder is entered: each real folder once, and never one that holds the root,
  // so that links to /, to the home folder or back up end at once.
  bool enter(const std::string& name, const WalkEntry& e) {
    if (rules.skip_folder && rules.skip_folder(name)) return false;
    if (rules.links == WalkRules::Links::never && e.is_link) return false;
    FolderId id{e.target->st_dev, e.target->st_ino};
    return !enclosing.contains(id) && entered.insert(id).second;
  }

  void folder(size_t depth, const std::string& relative) {
    std::vector<std::pair<std::string, unsigned char>> names;
    const std::string dir_path = levels[depth].path;
    if (!list(fd_at(depth), names)) {
      unopened(dir_path, errno);
      return;
    }
    std::vector<std::pair<std::string, FolderId>> later;
    for (const auto& [name, type] : names) {
      int dir_fd = reopen(depth);
      if (dir_fd < 0) return;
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
      WalkEntry e{dir_fd, dir_path, relative, name, kind, is_link, target};
      visit(e);
      if (kind != WalkEntry::Kind::folder || !enter(name, e)) continue;
      if (rules.folders_last)
        later.emplace_back(name, FolderId{st.st_dev, st.st_ino});
      else
        child(depth, relative, name, FolderId{st.st_dev, st.st_ino});
    }
    for (const auto& [name, id] : later) child(depth, relative, name, id);
  }

  void child(size_t depth, const std::string& relative, const std::string& name, FolderId id) {
    int dir_fd = reopen(depth);
    if (dir_fd < 0) return;
    std::string child_path = path::join(levels[depth].path, name);
    Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0) {
      unopened(child_path, errno);
      return;
    }
    if (rules.before_listing && !rules.before_listing(fd.fd, child_path)) return;
    levels.push_back({std::move(fd), name, id, std::move(child_path)});
    // Past the bound the oldest open folder below the root gives its descriptor back.
    if (levels.size() - first_open > kOpenLevels) levels[first_open++].fd = Fd();
    folder(levels.size() - 1, relative.empty() ? name : relative + "/" + name);
    levels.pop_back();
    first_open = std::min(first_open, levels.size());
  }
};

}  // namespace

void walk_tree_at(int root_fd, const std::string& root, const WalkRules& rules,
                  const std::function<void(const WalkEntry&)>& visit) {
  Walker w{rules, visit, {}, enclosing_folders(root_fd), root_fd, {}, 1};
  if (!rules.brain.empty()) {
    auto brain_fd = open_any_length(rules.brain, O_PATH | O_DIRECTORY);
    if (brain_fd) {
      Fd owned(*brain_fd);
      std::set<FolderId> holding = enclosing_folders(owned.fd);
      struct stat st{};
      if (::fstat(root_fd, &st) == 0 && holding.contains({st.st_dev, st.st_ino})) return;
      w.enclosing.merge(holding);
    }
  }
  w.levels.push_back({Fd(), "", {}, root});
  w.folder(0, "");
}

Result<void> walk_tree(const std::string& root, const WalkRules& rules,
                       const std::function<void(const WalkEntry&)>& visit) {
  auto fd = open_any_length(root, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  Fd owned(*fd);
  walk_tree_at(owned.fd, root, rules, visit);
  return {};
}

}  // namespace quillery::platform
