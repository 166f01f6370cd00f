/*
 * Opens, builds and relocates the search index of one notes folder under an exclusive lock on the
 * index folder. open_search_state takes the lock first, then open_brain_index tries the kept file:
 * when it opens and updates, or cannot be written now, it is answered; when it is absent or
 * damaged, build_brain_index makes a fresh one. The lock is a shared pointer held by the state, so
 * it lasts as long as any state opened with it. cannot_update and update_error share the last
 * update error under trouble_mutex.
 */
#include "search/search_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quillery::search {

namespace path = platform::path;

namespace {

// Removed with the index files when an old index folder is dropped.
constexpr const char* kLockName = "writer.lock";

Result<IndexLock> take_writer_lock(const std::string& index_dir) {
  std::string lock_path = path::join(index_dir, kLockName);
  // Created if missing so the first run has a file to lock; O_CLOEXEC keeps child processes from
  // inheriting it.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(platform::os_error_text(errno));
  // Wrapped at once so every early return below closes the descriptor.
  IndexLock lock(fd);
  // flock belongs to the open file, so even a second opening in this process conflicts.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means another holder, in this process or another; other errors report the OS
    // text.
    if (errno == EWOULDBLOCK)
      return fail("another running instance is using the index (lock held on " +
                  platform::lossy_utf8(lock_path) + ")");
    return fail(platform::os_error_text(errno));
  }
  return lock;
}

std::shared_ptr<SearchState> new_state(std::shared_ptr<const IndexLock> lock, const std::string& index_dir,
                                       const std::string& notes_dir) {
  auto state = std::make_shared<SearchState>();
  state->lock = std::move(lock);
  state->notes_dir = notes_dir;
  // The file name comes from notes_dir, so each notes folder gets its own file in a shared index
  // folder.
  state->index_path = path::join(index_dir, index_file_name(notes_dir));
  return state;
}

}  // namespace

void SearchState::cannot_update(const std::string& error) {
  {
    std::lock_guard lock(trouble_mutex);
    // The error is stored before stale is set.
    update_error_ = error;
  }
  stale = true;
}

std::string SearchState::update_error() const {
  std::lock_guard lock(trouble_mutex);
  // Answers a copy, so the caller never reads the string while cannot_update replaces it.
  return update_error_;
}

IndexLock::~IndexLock() {
  // A moved-from lock holds -1 and closes nothing.
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<const IndexLock>> lock_index_folder(const std::string& index_dir) {
  // Folders are made first so the lock file can be created inside them.
  if (auto r = platform::create_dirs(index_dir); !r) return fail(r.error());
  auto lock = take_writer_lock(index_dir);
  if (!lock) return fail(lock.error());
  return std::make_shared<const IndexLock>(std::move(*lock));
}

// Three outcomes: null asks the caller to rebuild, an error stops the opening, and a state is
// ready to update.
Result<std::shared_ptr<SearchState>> open_kept_index(std::shared_ptr<const IndexLock> lock,
                                                     const std::string& index_dir, const std::string& notes_dir) {
  auto state = new_state(std::move(lock), index_dir, notes_dir);
  if (!platform::exists(state->index_path)) return nullptr;
  auto writer = open_index_writer(state->index_path, notes_dir);
  if (!writer) {
    if (is_damage_error(writer.error())) return nullptr;
    return fail(writer.error());
  }
  // A writer that opens as empty means the file cannot be kept, which is a rebuild rather than an
  // error.
  if (!*writer) return nullptr;
  // The reader is given the writer's commit gate.
  auto reader = IndexReader::open(state->index_path, (**writer).commit_gate());
  if (!reader) {
    if (is_damage_error(reader.error())) return nullptr;
    return fail(reader.error());
  }
  // The state is filled only once both the writer and the reader have opened.
  state->writer = std::move(**writer);
  state->reader = std::move(*reader);
  return state;
}

Result<std::shared_ptr<SearchState>> build_brain_index(std::shared_ptr<const IndexLock> lock,
                                                       const std::string& index_dir, const std::string& notes_dir,
                                                       IndexProgress* progress, size_t writers) {
  auto state = new_state(std::move(lock), index_dir, notes_dir);
  // Any failure here is an error: unlike a kept index, a just-built file that cannot be opened has
  // no fallback.
  auto built = build_index_files(state->index_path, notes_dir, progress, writers);
  if (!built) return fail(built.error());
  auto writer = open_index_writer(state->index_path, notes_dir);
  if (!writer) return fail(writer.error());
  if (!*writer) return fail("the new index could not be opened");
  auto reader = IndexReader::open(state->index_path, (**writer).commit_gate());
  if (!reader) return fail(reader.error());
  state->writer = std::move(**writer);
  state->reader = std::move(*reader);
  state->opening = {true, *built, 0};
  return state;
}

Result<std::shared_ptr<SearchState>> open_brain_index(std::shared_ptr<const IndexLock> lock,
                                                      const std::string& index_dir,
                                                      const std::string& notes_dir) {
  // lock is copied here, not moved, so it is still held for the rebuild below.
  auto kept = open_kept_index(lock, index_dir, notes_dir);
  if (!kept) return fail(kept.error());
  if (*kept) {
    auto update = update_search_index((*kept)->writer, notes_dir);
    if (update) {
      (*kept)->opening = *update;
      return *kept;
    }
    // Only a damaged file is replaced: one that cannot be written now (a full disk) still
    // answers searches with what it holds.
    if (!is_damage_error(update.error())) {
      (*kept)->cannot_update(update.error());
      return *kept;
    }
  }
  // Reached when no index was kept or its update found damage.
  return build_brain_index(std::move(lock), index_dir, notes_dir);
}

void move_index_folder(const std::string& old_dir, const std::string& new_dir) {
  if (old_dir == new_dir || !platform::is_dir(old_dir)) return;
  // A whole-folder rename is tried only when nothing is at the new place yet.
  if (!platform::exists(new_dir)) {
    // The new place's parent is made so the rename has somewhere to land; failure here just lets
    // the rename fail.
    if (auto up = path::parent(new_dir)) (void)platform::create_dirs(*up);
    if (::rename(old_dir.c_str(), new_dir.c_str()) == 0) return;
  }
  DIR* d = ::opendir(old_dir.c_str());
  if (!d) return;
  std::vector<std::string> ours;
  // Names are gathered first and unlinked after the directory is closed, so removal never runs
  // during the listing.
  while (dirent* e = ::readdir(d))
    if (index_file_owner(e->d_name) || std::string_view(e->d_name) == kLockName) ours.emplace_back(e->d_name);
  ::closedir(d);
  for (const auto& name : ours) ::unlink(path::join(old_dir, name).c_str());
  ::rmdir(old_dir.c_str());
}

Result<std::shared_ptr<SearchState>> open_search_state(const std::string& index_dir,
                                                       const std::string& notes_dir) {
  auto lock = lock_index_folder(index_dir);
  // Both failures get the same prefix, making every error text complete for the user.
  if (!lock) return fail("Failed to create search index: " + lock.error());
  auto state = open_brain_index(std::move(*lock), index_dir, notes_dir);
  if (!state) return fail("Failed to create search index: " + state.error());
  return state;
}

}  // namespace quillery::search
