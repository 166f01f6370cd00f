#pragma once
// Bringing an index up to date with the note files: the walk of a brain, a stat compare
// per note with the stored stamps, the new and changed notes read again and the vanished
// ones deleted, all in one commit.
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "search/index_writer.h"

namespace quillery::search {

// How an open brought the index up to date.
struct IndexOpening {
  bool rebuilt = false;   // built afresh from every note
  size_t read = 0;        // notes read (all of them when rebuilt)
  size_t deleted = 0;     // rows of vanished or changed notes removed
};

// What a long open tells while it runs, and how it is told to give up.
struct IndexProgress {
  std::atomic<size_t> done{0}, total{0};  // notes read of those to read; total 0 during the walk
  std::atomic<bool> cancel{false};
};

// The error of an open or update told to give up.
inline constexpr std::string_view kCancelled = "cancelled";

inline bool cancelled(const IndexProgress* progress) { return progress && progress->cancel; }

// Paths kept one after the other in one text: a first build holds every note's path while
// it runs, and a string each is twice the memory at 100,000 notes.
class NotePathList {
 public:
  void push_back(std::string_view path) {
    text_ += path;
    ends_.push_back(text_.size());
  }
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t k) const {
    size_t begin = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(text_).substr(begin, ends_[k] - begin);
  }

 private:
  std::string text_;
  std::vector<size_t> ends_;
};

// The notes below `folder` (hidden folders skipped, each real folder once), in walk order.
// A cancelled walk stops listing folders.
NotePathList walk_note_paths(const std::string& folder, const IndexProgress* progress);

// Brings an index up to date with the notes below `notes_dir`. On failure nothing is
// committed. A folder that could not be listed (no descriptors left, no permission) keeps
// the notes stored below it as they were.
Result<IndexOpening> update_search_index(IndexWriter& writer, const std::string& notes_dir,
                                         IndexProgress* progress = nullptr);

// The same for the notes below one folder of the brain, which appeared, went or was renamed
// as a whole: its notes are not reported one by one.
Result<IndexOpening> update_index_below(IndexWriter& writer, const std::string& folder,
                                        const std::string& brain_root);

// Reads one note (a path of any length) and adds its document without committing.
Result<void> index_note_file(IndexWriter& writer, const std::string& note_path,
                             const std::string& brain_root);

}  // namespace quillery::search
