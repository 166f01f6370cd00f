#pragma once
// The one walk over a folder tree. What differs between its users, which folders are not
// entered and how links are followed, are parameters; the rest is shared: folders are listed
// through descriptors (so folders deeper than PATH_MAX are walked too), a bounded number of
// them open at once however deep the tree, each listing is read whole before anything below
// it is opened, and entries that vanish meanwhile are passed over. A folder that cannot be
// opened for want of descriptors is reported on standard error.
//
// No walk enters a real folder twice (compared by device and inode), nor a folder that holds
// the root: a link to /, to the home folder or back up is visited, never walked. Nor does it
// enter the kernel's own file systems (processes, devices, system state): a link into /proc or
// /dev is visited, never walked. The walk keeps its own stack, so no depth of folders exhausts the thread's.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillery::platform {

struct WalkEntry {
  enum class Kind {
    file,     // a regular file, links followed
    folder,   // links followed
    other,    // anything else
    unknown,  // it could not be looked at (gone, a dangling link)
  };
  int dir_fd;                // the folder holding the entry, open during the visit
  const std::string& folder;  // that folder's path
  std::string_view relative;  // and its path below the root ("" at the root)
  const std::string& name;
  Kind kind;
  bool is_link;
  // The entry's target (links followed); null when the listing alone showed a regular file,
  // which is then not looked at, or when the look failed.
  const struct stat* target;

  std::string path() const;
};

struct WalkRules {
  // A folder for which this answers true is visited but not entered.
  std::function<bool(std::string_view name)> skip_folder = {};
  enum class Links {
    each_folder_once,  // linked folders are entered (each real folder at most once)
    never,             // linked folders are visited, never entered
  } links = Links::each_folder_once;
  // false: a folder is entered when the listing meets it; true: after all of its siblings
  // have been visited.
  bool folders_last = false;
  // Called with each folder below the root, open, before it is listed; false leaves it unlisted.
  std::function<bool(int dir_fd, const std::string& path)> before_listing = {};
  // The brain folder the walk's root belongs to, when that is not the root itself (a
  // section): no folder that holds the brain, the brain included, is entered, and a root
  // that is one of them (a section linked to /, to the home folder or to its brain) is not
  // walked at all.
  std::string brain = {};
  // Called with a folder below the root that is there but could not be opened or listed
  // whole (no descriptors left, no permission), with the system's error number: what lies
  // below it is unknown, not gone.
  std::function<void(const std::string& path, int error)> unlisted = {};
};

// Visits every entry below `root` ("." and ".." left out), depth first. Fails with the system
// error text only when the root itself cannot be opened or listed.
Result<void> walk_tree(const std::string& root, const WalkRules& rules,
                       const std::function<void(const WalkEntry&)>& visit);
// The same below a folder the caller has open already.
Result<void> walk_tree_at(int root_fd, const std::string& root, const WalkRules& rules,
                          const std::function<void(const WalkEntry&)>& visit);

}  // namespace quillery::platform
