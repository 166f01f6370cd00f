#include "search/index_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/fd.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "platform/watcher.h"

namespace quillery::search {

namespace path = platform::path;

namespace {
// The notes below a folder: hidden folders skipped, each real folder once (a link back up
// ends there).
struct WalkedNote {
  std::string path;
  NoteStamp stamp;  // of the file the path leads to, links followed
  bool stamped = false;
};

struct Walk {
  std::vector<WalkedNote> notes;
  std::vector<std::string> unlisted;  // folders there but not listed, as stored paths have them
};

// Runs body(i) for i in [0, n) on up to 8 threads, one for each `grain` items.
template <class F>
void parallel_for(size_t n, F body, size_t grain = 256) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < n;) body(i);
  };
  std::vector<std::thread> threads;
  unsigned extra = std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1;
  try {
    for (unsigned k = 0; k < extra && (k + 1) * grain < n; ++k) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // fewer helpers
  }
  work();
  for (auto& t : threads) t.join();
}

// Stamps the notes the walk did not; a note gone meanwhile is left out, as the walk would.
void stamp_notes(std::vector<WalkedNote>& notes) {
  parallel_for(notes.size(), [&](size_t i) {
    WalkedNote& n = notes[i];
    if (n.stamped) return;
    struct stat st{};
    int r = ::stat(n.path.c_str(), &st);
    if (r != 0 && errno == ENAMETOOLONG) {
      if (auto fd = platform::open_any_length(n.path, O_PATH)) {
        r = ::fstat(*fd, &st);
        ::close(*fd);
      }
    }
    if (r == 0 && !S_ISDIR(st.st_mode)) {
      n.stamp = stamp_of(st);
      n.stamped = true;
    }
  });
  std::erase_if(notes, [](const WalkedNote& n) { return !n.stamped; });
}


// A note read off the writing thread.
struct PreparedNote {
  bool readable = false;
  SearchDocument doc;
  NoteStamp stamp;
};

// Reads notes on worker threads, a bounded distance ahead of the one thread that writes
// them to the index, and hands them over in list order. Work moves in chunks so that the
// threads meet rarely; only the chunks in flight hold texts.
class NotePreparer {
 public:
  NotePreparer(const std::vector<std::string>& paths, const std::string& root)
      : paths_(paths), root_(root), notes_(std::min(paths.size(), kSlots)),
        chunk_done_((paths.size() + kChunk - 1) / kChunk, 0) {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 9u) - 1;
    n = static_cast<unsigned>(std::min<size_t>(n, chunk_done_.size()));
    try {
      for (unsigned k = 0; k < n; ++k) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads, or none: take() then reads on the calling thread.
    }
  }
  ~NotePreparer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    space_.notify_all();
    for (auto& t : workers_) t.join();
  }

  // Called with i = 0, 1, 2, ... in order; valid until release(i).
  const PreparedNote& take(size_t i) {
    if (workers_.empty()) {
      prepare(i);
    } else if (i % kChunk == 0) {
      {
        std::unique_lock lock(mutex_);
        filled_.wait(lock, [&] { return chunk_done_[i / kChunk] != 0; });
        taken_ = i / kChunk;
      }
      space_.notify_all();
    }
    return notes_[i % kSlots];
  }
  void release(size_t i) {
    // Moved out whole, so that its texts are freed now: assigning an empty note would
    // keep their buffers allocated.
    PreparedNote gone = std::move(notes_[i % kSlots]);
    notes_[i % kSlots] = PreparedNote{};
  }

 private:
  static constexpr size_t kChunk = 64;
  static constexpr size_t kChunksAhead = 4;
  // Workers fill at most kChunksAhead chunks past the one being taken, and every chunk
  // before it is released: so many slots are never two notes at once.
  static constexpr size_t kSlots = (kChunksAhead + 1) * kChunk;

  void prepare(size_t i) {
    auto note = read_note(paths_[i]);
    if (!note) return;  // unreadable or not UTF-8: left out
    PreparedNote& slot = notes_[i % kSlots];
    slot.readable = true;
    slot.doc = make_document(paths_[i], root_, std::move(note->content));
    slot.stamp = note->stamp;
  }

  void work() {
    for (;;) {
      size_t c;
      {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return stop_ || next_ >= chunk_done_.size() || next_ <= taken_ + kChunksAhead; });
        if (stop_ || next_ >= chunk_done_.size()) return;
        c = next_++;
      }
      size_t end = std::min(paths_.size(), (c + 1) * kChunk);
      for (size_t i = c * kChunk; i < end; ++i) prepare(i);
      {
        std::lock_guard lock(mutex_);
        chunk_done_[c] = 1;
      }
      filled_.notify_one();
    }
  }

  const std::vector<std::string>& paths_;
  const std::string& root_;
  std::vector<PreparedNote> notes_;
  std::vector<char> chunk_done_;
  std::mutex mutex_;
  std::condition_variable filled_, space_;
  size_t next_ = 0, taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};



bool hidden_folder(std::string_view name) { return name.front() == '.' && platform::is_valid_utf8(name); }
bool is_note(const platform::WalkEntry& e) {
  using Kind = platform::WalkEntry::Kind;
  return e.kind != Kind::unknown && e.kind != Kind::folder && is_note_name(e.name);
}

// Notes the walk could not see for a failure (no descriptors left, no permission) are not
// gone: what the index holds of them stays.
void note_unlisted(std::vector<std::string>* unlisted, const std::string& folder) {
  if (unlisted) unlisted->push_back(platform::lossy_utf8(folder));
}

// Visits the notes below `folder` in walk order; an unlistable folder gives none, and is
// put in `unlisted`. A cancelled walk lists no further folders. With `saw_link`, a folder
// reached through a link sets it, and from then on no further folders are listed either.
template <class F>
void for_each_note(const std::string& folder, const IndexProgress* progress, F visit,
                   std::atomic<bool>* saw_link = nullptr, std::vector<std::string>* unlisted = nullptr) {
  platform::WalkRules rules;
  rules.skip_folder = hidden_folder;
  rules.links = platform::WalkRules::Links::each_folder_once;
  if (progress || saw_link)
    rules.before_listing = [progress, saw_link](int, const std::string&) {
      return !cancelled(progress) && !(saw_link && *saw_link);
    };
  if (unlisted) rules.unlisted = [unlisted](const std::string& p, int) { note_unlisted(unlisted, p); };
  auto walked = platform::walk_tree(folder, rules, [&](const platform::WalkEntry& e) {
    if (saw_link && e.kind == platform::WalkEntry::Kind::folder && e.is_link) *saw_link = true;
    if (is_note(e)) visit(e);
  });
  if (!walked && platform::is_dir(folder)) note_unlisted(unlisted, folder);
}

void add_walked(Walk& walk, const platform::WalkEntry& e) {
  // A plain file as listed is stamped later, by several threads at once (stamp_notes).
  if (e.target)
    walk.notes.push_back({e.path(), stamp_of(*e.target), true});
  else
    walk.notes.push_back({e.path(), {}, false});
}

// The notes below `folder` with their stamps.
Walk walk_notes(const std::string& folder, const IndexProgress* progress, std::atomic<bool>* saw_link = nullptr) {
  Walk walk;
  for_each_note(folder, progress, [&](const platform::WalkEntry& e) { add_walked(walk, e); }, saw_link,
                &walk.unlisted);
  return walk;
}

// The same notes, the folders of the top level walked on several threads at once: an
// update of an unchanged brain is mostly this walk. Without folder links every folder has
// one path, so the parts find exactly what one walk finds; a brain with folder links is
// walked as one, so that a linked folder is found under the same path as by a rebuild.
Walk walk_notes_in_parallel(const std::string& root, const IndexProgress* progress) {
  std::atomic<bool> saw_link{false};
  Walk walk;  // the notes of the top level, then those of each folder in listing order
  std::vector<std::string> folders;
  platform::WalkRules top;
  top.skip_folder = [](std::string_view) { return true; };  // visited here, walked below
  auto walked = platform::walk_tree(root, top, [&](const platform::WalkEntry& e) {
    if (is_note(e)) add_walked(walk, e);
    if (e.kind != platform::WalkEntry::Kind::folder || hidden_folder(e.name)) return;
    if (e.is_link) saw_link = true;
    folders.push_back(e.path());
  });
  if (!walked) {
    note_unlisted(&walk.unlisted, root);
    return walk;
  }
  std::vector<Walk> parts(folders.size());
  if (!saw_link)
    parallel_for(folders.size(), [&](size_t i) { parts[i] = walk_notes(folders[i], progress, &saw_link); }, 1);
  if (saw_link) return walk_notes(root, progress);
  for (auto& part : parts) {
    std::move(part.notes.begin(), part.notes.end(), std::back_inserter(walk.notes));
    std::move(part.unlisted.begin(), part.unlisted.end(), std::back_inserter(walk.unlisted));
  }
  return walk;
}

// Reads `paths` in parallel and adds the readable ones in list order.
Result<void> add_notes(IndexWriter& writer, const std::vector<std::string>& paths, const std::string& root,
                       IndexProgress* progress) {
  if (progress) {
    progress->done = 0;
    progress->total = paths.size();
  }
  NotePreparer notes(paths, root);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (cancelled(progress)) return fail(std::string(kCancelled));
    const PreparedNote& n = notes.take(i);
    if (n.readable) {
      if (auto r = writer.add(n.doc, n.stamp); !r) return r;
    }
    notes.release(i);
    if (progress) ++progress->done;
  }
  return {};
}



// The stat compare of the notes below `folder` (the whole brain when it is the root) with
// what the index holds for them; the new and changed notes are read again and the vanished
// ones deleted, all in one commit.
Result<IndexOpening> update_below(IndexWriter& writer, const std::string& folder, const std::string& root,
                                  IndexProgress* progress) {
  // The stored stamps are read while the folder is walked.
  Result<StoredStamps> stored;
  const std::string below = folder == root ? std::string() : platform::lossy_utf8(folder);
  auto load = [&] { stored = writer.stamps(below); };
  std::thread loader;
  try {
    loader = std::thread(load);
  } catch (const std::system_error&) {
    load();
  }
  Walk walk;
  if (platform::is_dir(folder)) walk = folder == root ? walk_notes_in_parallel(folder, progress) : walk_notes(folder, progress);
  stamp_notes(walk.notes);
  if (loader.joinable()) loader.join();
  if (!stored) return fail(stored.error());
  if (cancelled(progress)) return fail(std::string(kCancelled));

  // Rows are keyed by the lossy path, so two walked names can share a row; the rebuild
  // keeps the last readable one, which only reading them all again decides. Names that are
  // UTF-8 are unique as the walk finds them, so only lossy ones can share a key.
  std::vector<std::string_view> keys;
  std::vector<std::string> lossy;  // the keys of names that are not UTF-8
  keys.reserve(walk.notes.size());
  lossy.reserve(walk.notes.size());  // never moves: keys point into it
  for (const auto& n : walk.notes) {
    if (platform::is_valid_utf8(n.path)) {
      keys.push_back(n.path);
    } else {
      keys.push_back(lossy.emplace_back(platform::lossy_utf8(n.path)));
    }
  }
  std::unordered_map<std::string_view, int> shared;  // how many walked names give a key
  if (!lossy.empty()) {
    for (auto k : keys) ++shared[k];
  }
  auto alone = [&](std::string_view key) { return lossy.empty() || shared[key] == 1; };

  const StoredStamps& have = *stored;
  std::vector<char> matched(have.rows.size(), 0);  // a walked name reached the row
  std::vector<std::string> to_read;
  std::vector<std::string_view> drop;
  for (size_t i = 0; i < keys.size(); ++i) {
    size_t row = have.find(keys[i]);
    bool found = row < have.rows.size() && !matched[row];
    if (found) matched[row] = 1;
    if (found && alone(keys[i]) && have.rows[row].stamp.same_file_as(walk.notes[i].stamp) &&
        !have.rows[row].stamp.racy())
      continue;
    to_read.push_back(walk.notes[i].path);
    if (found) drop.push_back(have.path(row));  // dropped once, and not again as vanished
  }
  const std::set<std::string_view> unlisted(walk.unlisted.begin(), walk.unlisted.end());
  auto unseen = [&](std::string_view p) {
    for (size_t slash = p.rfind('/'); slash != std::string_view::npos && slash > 0; slash = p.rfind('/', slash - 1))
      if (unlisted.contains(p.substr(0, slash))) return true;
    return false;
  };
  for (size_t row = 0; row < have.rows.size(); ++row)
    if (!matched[row] && (unlisted.empty() || !unseen(have.path(row)))) drop.push_back(have.path(row));

  IndexOpening out;
  out.read = to_read.size();
  out.deleted = drop.size();
  if (to_read.empty() && drop.empty()) return out;
  auto written = [&]() -> Result<void> {
    for (auto p : drop)
      if (auto r = writer.delete_path(p); !r) return r;
    if (auto r = add_notes(writer, to_read, root, progress); !r) return r;
    return writer.commit();
  }();
  if (!written) {
    writer.rollback();
    return fail(written.error());
  }
  return out;
}


}  // namespace

NotePathList walk_note_paths(const std::string& folder, const IndexProgress* progress) {
  NotePathList paths;
  for_each_note(folder, progress, [&](const platform::WalkEntry& e) { paths.push_back(e.path()); });
  return paths;
}

Result<IndexOpening> update_search_index(IndexWriter& writer, const std::string& notes_dir, IndexProgress* progress) {
  return update_below(writer, notes_dir, notes_dir, progress);
}

Result<IndexOpening> update_index_below(IndexWriter& writer, const std::string& folder,
                                        const std::string& brain_root) {
  return update_below(writer, folder, brain_root, nullptr);
}

Result<void> index_note_file(IndexWriter& writer, const std::string& note_path, const std::string& brain_root) {
  auto note = read_note(note_path);
  if (!note) return fail(note.error());
  return writer.add(make_document(note_path, brain_root, std::move(note->content)), note->stamp);
}


}  // namespace quillery::search
