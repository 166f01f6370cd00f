/*
 * Watches a folder tree through one inotify descriptor and turns its raw events into debounced,
 * per-path batches that the owner pulls with receive(). watch_recursive opens the root, and
 * add_tree watches it and then, through walk_tree_at's before_listing hook, each folder below it
 * before that folder is listed. read_events hands each event to handle, which records the path
 * with touch, drops the watches of a folder that moved away and adds trees for folders that were
 * created or moved in. receive hands out queued errors first, then paths whose time has come
 * (take_due), and otherwise polls the inotify descriptor until the next due time or its own
 * deadline. The maps watches, roots, pending and order are the state these calls share.
 */
#include "platform/watcher.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "platform/fd.h"
#include "platform/paths.h"
#include "platform/walk.h"
#include "platform/text.h"

#ifndef IN_MASK_CREATE
// With this flag inotify_add_watch fails with EEXIST when the inode is already watched on this
// descriptor; a kernel that rejects the flag with EINVAL gets a retry without it in watch().
#define IN_MASK_CREATE 0x10000000
#endif

namespace quillery::platform {

namespace {

using Clock = std::chrono::steady_clock;

// IN_ONLYDIR makes the watch fail on anything but a folder, and the SELF events tell when the
// watched folder itself is deleted or moved.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

// Compares whole path components as text: with dir "/a/b", both "/a/b" and "/a/b/c" count as under
// it, but "/a/bc" does not.
bool under(const std::string& p, const std::string& dir) {
  return p == dir || (p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 &&
                      (dir.back() == '/' || p[dir.size()] == '/'));
}

}  // namespace

Result<int> open_any_length(const std::string& path, int flags) {
  flags |= O_CLOEXEC;
  // Short paths go to open in one call; longer ones are resolved name by name below.
  if (path.size() < PATH_MAX) {
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return fail(os_error_text(errno));
    return fd;
  }
  auto parts = path::components(path);
  // A path with no components fails as ENOENT.
  if (parts.empty()) return fail(os_error_text(ENOENT));
  Fd dir;
  int at = AT_FDCWD;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string name(parts[i]);
    bool last = i + 1 == parts.size();
    // Intermediate names are opened with O_PATH|O_DIRECTORY, so each must be a folder and is only
    // resolved, not read; only the last name gets the caller's flags.
    int fd = ::openat(at, name.c_str(), last ? flags : (O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0) return fail(os_error_text(errno));
    // The caller owns the returned descriptor.
    if (last) return fd;
    dir = Fd(fd);
    at = dir.fd;
  }
  return fail(os_error_text(ENOENT));
}

// insert is when the path was first touched or last reported Continuing; update is its latest
// change.
struct Pending {
  Clock::time_point insert;
  Clock::time_point update;
};

struct Debouncer::Impl {
  Fd inotify;
  std::chrono::milliseconds timeout{};
  std::unordered_map<int, std::string> watches;  // watch descriptor -> folder path
  // Watch descriptors of folders given to watch_recursive; closed() needs this set empty.
  std::unordered_set<int> roots;
  std::vector<std::string> order;  // pending paths, first seen first
  std::unordered_map<std::string, Pending> pending;
  // Error batches, handed out by receive before any events.
  std::deque<DebouncedBatch> ready;  // errors waiting for delivery
  bool limit_reported = false;

  void touch(const std::string& p, Clock::time_point now) {
    // Only a path's first touch adds it to order, so each path is listed once and keeps its
    // first-seen place; later touches only move update.
    auto [it, inserted] = pending.try_emplace(p, Pending{now, now});
    if (inserted)
      order.push_back(p);
    else
      it->second.update = now;
  }

  // Puts a watch on `dir` (opened as `dir_fd`); false when it has one already (a link
  // cycle) or cannot get one.
  Result<bool> watch(const std::string& dir, int dir_fd, bool is_root) {
    // Paths of PATH_MAX or more cannot be passed to inotify_add_watch, so the open descriptor's
    // /proc/self/fd entry names the same folder instead.
    std::string target = dir.size() < PATH_MAX ? dir : "/proc/self/fd/" + std::to_string(dir_fd);
    int wd = inotify_add_watch(inotify.fd, target.c_str(), kWatchMask | IN_MASK_CREATE);
    if (wd < 0 && errno == EINVAL) wd = inotify_add_watch(inotify.fd, target.c_str(), kWatchMask);
    if (wd < 0) {
      int err = errno;
      if (err == EEXIST) return false;  // this real folder is watched already: a link cycle
      // Only the root's failure reaches the caller; any other folder is left unwatched.
      if (is_root) return fail(os_error_text(err));
      // ENOSPC from inotify means the per-user watch limit is reached.
      if ((err == ENOSPC || err == ENOMEM) && !limit_reported) {
        limit_reported = true;  // once: every further folder would fail the same way
        ready.push_back(fail("cannot watch " + lossy_utf8(dir) + " and the folders after it: " +
                             os_error_text(err)));
      }
      return false;
    }
    // Without IN_MASK_CREATE, watching an inode that is already watched returns its existing
    // descriptor, so a known descriptor is a folder reached a second time.
    if (watches.contains(wd)) return false;  // older kernels: same inode, same descriptor
    watches.emplace(wd, dir);
    if (is_root) roots.insert(wd);
    return true;
  }

  // Watches `dir` (already opened as `dir_fd`) and the folders below it, each listed after
  // its watch is in place so that nothing created in between is missed. With
  // `report_contents`, everything found is reported as changed: it appeared before its
  // folder's watch was in place.
  Result<void> add_tree(const std::string& dir, int dir_fd, bool report_contents, bool is_root) {
    auto watched = watch(dir, dir_fd, is_root);
    // A folder that is already watched is not walked again, which ends link cycles.
    if (!watched || !*watched) return watched ? Result<void>() : fail(watched.error());
    WalkRules rules;
    rules.links = WalkRules::Links::each_folder_once;
    // Returning false leaves a folder unlisted, so one that is already watched or cannot be
    // watched is not walked twice.
    rules.before_listing = [&](int fd, const std::string& path) { return watch(path, fd, false).value_or(false); };
    // The walk's result is dropped; with report_contents every entry found, files and folders
    // alike, becomes pending.
    walk_tree_at(dir_fd, dir, rules, [&](const WalkEntry& e) {
      if (report_contents) touch(e.path(), Clock::now());
    });
    return {};
  }

  void add_new_folder(const std::string& dir, bool report_contents) {
    auto fd = open_any_length(dir, O_RDONLY | O_DIRECTORY);
    if (!fd) return;  // gone again already
    Fd owned(*fd);
    (void)add_tree(dir, owned.fd, report_contents, false);
  }

  // The folder left its place: its watches would report wrong paths from now on.
  void drop_tree(const std::string& dir) {
    // Removes every watch whose recorded path is dir or below it, root marks included.
    for (auto it = watches.begin(); it != watches.end();) {
      if (under(it->second, dir)) {
        inotify_rm_watch(inotify.fd, it->first);
        roots.erase(it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  void read_events() {
    alignas(inotify_event) char buf[64 * 1024];
    // The descriptor is non-blocking, so reading goes on until EAGAIN empties it.
    for (;;) {
      ssize_t n = ::read(inotify.fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return;
        // After a read error every watch is forgotten; closed() turns true once this error and the
        // pending paths have been handed out.
        ready.push_back(fail("reading file events failed: " + os_error_text(errno)));
        watches.clear();
        roots.clear();
        return;
      }
      if (n == 0) return;
      auto now = Clock::now();
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // Each record is a fixed header followed by ev->len bytes of NUL-padded name.
        p += sizeof(inotify_event) + ev->len;
        handle(*ev, now);
      }
    }
  }

  void handle(const inotify_event& ev, Clock::time_point now) {
    // The overflow event names no watch; the changes it stands for cannot be recovered, only
    // reported.
    if (ev.mask & IN_Q_OVERFLOW) {
      ready.push_back(fail("the file event queue overflowed; some changes were missed"));
      return;
    }
    auto it = watches.find(ev.wd);
    if (it == watches.end()) return;  // a watch dropped a moment ago
    std::string dir = it->second;
    // The kernel dropped this watch (folder deleted, or watch removed); a root gone this way
    // counts toward closed().
    if (ev.mask & IN_IGNORED) {
      roots.erase(ev.wd);
      watches.erase(it);
      return;
    }
    // strnlen cuts the name at its NUL padding; an event without a name is about the watched
    // folder itself.
    std::string p = ev.len ? path::join(dir, std::string(ev.name, strnlen(ev.name, ev.len))) : dir;
    // A deleted or moved root reports its own path, and a moved root's watches are all dropped
    // because their paths are stale.
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // Children report their own moves to the parent; only a root moving away matters.
      if (roots.contains(ev.wd)) {
        touch(p, now);
        if (ev.mask & IN_MOVE_SELF) drop_tree(dir);
      }
      return;
    }
    touch(p, now);
    // Only events on folders change the set of watches.
    if (!(ev.mask & IN_ISDIR)) return;
    // A rename inside the tree arrives as MOVED_FROM (old watches dropped) followed by MOVED_TO
    // (the folder watched again under its new path).
    if (ev.mask & IN_MOVED_FROM) drop_tree(p);
    // A new folder's contents may have been made before its watch, so they are reported; a folder
    // moved in only reports itself.
    if (ev.mask & IN_CREATE) add_new_folder(p, true);
    if (ev.mask & IN_MOVED_TO) add_new_folder(p, false);
  }

  std::vector<DebouncedEvent> take_due(Clock::time_point now) {
    std::vector<DebouncedEvent> out;
    std::vector<std::string> keep;
    for (auto& p : order) {
      auto it = pending.find(p);
      // With a 200 ms timeout and a path touched every 50 ms from t=0: at 200 it is Continuing and
      // insert becomes 200; if the writes stop at 350, it is Final at 550.
      if (now - it->second.update >= timeout) {
        out.push_back({p, DebouncedEventKind::Final});
        pending.erase(it);
        continue;
      }
      if (now - it->second.insert >= timeout) {
        out.push_back({p, DebouncedEventKind::Continuing});
        it->second.insert = now;
      }
      keep.push_back(std::move(p));
    }
    order = std::move(keep);
    return out;
  }

  Clock::time_point next_due() const {
    auto t = Clock::time_point::max();
    // The earliest moment either rule in take_due fires for any path; max when nothing is pending.
    for (const auto& [p, e] : pending) t = std::min({t, e.update + timeout, e.insert + timeout});
    return t;
  }

  bool closed() const { return roots.empty() && pending.empty() && ready.empty(); }
};

Debouncer::Debouncer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Debouncer::~Debouncer() = default;

Result<std::unique_ptr<Debouncer>> Debouncer::create(std::chrono::milliseconds timeout) {
  // Non-blocking, so read_events stops at EAGAIN instead of waiting.
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  auto impl = std::make_unique<Impl>();
  impl->inotify = Fd(fd);
  impl->timeout = timeout;
  return std::unique_ptr<Debouncer>(new Debouncer(std::move(impl)));
}

Result<void> Debouncer::watch_recursive(const std::string& dir) {
  auto fd = open_any_length(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  Fd owned(*fd);
  // The descriptor is needed only while the tree is added; the watches stay on the folders.
  return impl_->add_tree(dir, owned.fd, false, true);
}

bool Debouncer::closed() const { return impl_->closed(); }

std::optional<DebouncedBatch> Debouncer::receive(std::chrono::milliseconds max_wait) {
  Impl& s = *impl_;
  auto start = Clock::now();
  // max means wait without a deadline.
  auto deadline = max_wait == std::chrono::milliseconds::max() ? Clock::time_point::max()
                                                               : start + max_wait;
  for (;;) {
    if (!s.ready.empty()) {
      DebouncedBatch b = std::move(s.ready.front());
      s.ready.pop_front();
      return b;
    }
    auto now = Clock::now();
    auto due = s.take_due(now);
    if (!due.empty()) return due;
    if (s.closed() || now >= deadline) return std::nullopt;
    auto wake = std::min(s.next_due(), deadline);
    int wait_ms = -1;
    if (wake != Clock::time_point::max()) {
      // Rounded up so poll does not wake before the due time; clamped to 0..60 s to fit poll's
      // int, and the loop checks again after each wake.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      wait_ms = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
    }
    pollfd pfd{s.inotify.fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, wait_ms);
    // A time-out or interrupted poll just loops to check due paths and the deadline again.
    if (r > 0) s.read_events();
  }
}

}  // namespace quillery::platform
