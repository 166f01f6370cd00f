#pragma once
// The first index of a brain: every note read and indexed by several writers at once, each
// into a file of its own, then the files put in place of the old index.
#include <string>

#include "platform/result.h"
#include "search/index_update.h"

namespace quillery::search {

// How many writers (and files) a first build of `notes` notes uses: one for a small brain,
// up to four for a large one, never more than the processor has cores.
size_t build_writers(size_t notes);

// Builds the index of `notes_dir` afresh, with `writers` writers (0: build_writers()), into
// the files of the index whose first file is `db_path`, in place of whatever is there.
// Answers the number of notes indexed.
Result<size_t> build_index_files(const std::string& db_path, const std::string& notes_dir, IndexProgress* progress,
                                 size_t writers = 0);

}  // namespace quillery::search
