#include "platform/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/watcher.h"

namespace quillery::platform {

std::string WalkEntry::path() const { return path::join(folder, name); }

namespace {

using FolderId = std::pair<dev_t, ino_t>;

struct Walker {
  const WalkRules& rules;
  const std::function<void(const WalkEntry&)>& visit;
  std::set<FolderId> seen;          // each_folder_once
  std::vector<FolderId> on_the_way;  // not_back_up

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

  // Whether the folder is entered (and, once each, marks it seen).
  bool enter(const std::string& name, const WalkEntry& e) {
    if (rules.skip_folder && rules.skip_folder(name)) return false;
    FolderId id{e.target->st_dev, e.target->st_ino};
    switch (rules.links) {
      case WalkRules::Links::each_folder_once:
        return seen.insert(id).second;
      case WalkRules::Links::not_back_up:
        for (const FolderId& up : on_the_way)
          if (up == id) return false;
        return true;
      case WalkRules::Links::never:
        return !e.is_link;
    }
    return false;
  }

  void folder(int dir_fd, const std::string& dir_path, const std::string& relative) {
    std::vector<std::pair<std::string, unsigned char>> names;
    if (!list(dir_fd, names)) return;
    std::vector<std::pair<std::string, FolderId>> later;
    for (const auto& [name, type] : names) {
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
        child(dir_fd, dir_path, relative, name, FolderId{st.st_dev, st.st_ino});
    }
    for (const auto& [name, id] : later) child(dir_fd, dir_path, relative, name, id);
  }

  void child(int dir_fd, const std::string& dir_path, const std::string& relative, const std::string& name,
             FolderId id) {
    Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0) return;
    std::string child_path = path::join(dir_path, name);
    if (!rules.before_listing || rules.before_listing(fd.fd, child_path)) {
      on_the_way.push_back(id);
      folder(fd.fd, child_path, relative.empty() ? name : relative + "/" + name);
      on_the_way.pop_back();
    }
  }
};

}  // namespace

void walk_tree_at(int root_fd, const std::string& root, const WalkRules& rules,
                  const std::function<void(const WalkEntry&)>& visit) {
  Walker w{rules, visit, {}, {}};
  struct stat st{};
  if (::fstat(root_fd, &st) == 0) {
    w.seen.insert({st.st_dev, st.st_ino});
    w.on_the_way.push_back({st.st_dev, st.st_ino});
  }
  w.folder(root_fd, root, "");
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
