#pragma once
// Finding the open note again after another program renamed or moved it within the brain.
#include <optional>
#include <string>

namespace quillery::notes {

// Where the note last known at `old_path` with `text` is now, when nothing is left at
// `old_path`: the one note file of `vault` that holds exactly `text` (a rename or move keeps
// it: a sync client, `git mv`, a file manager), else the one file beside the old path that
// kept most of `text` (renamed, then changed). None when that is not certain.
std::optional<std::string> find_moved_note(const std::string& vault, const std::string& old_path,
                                           const std::string& text);

}  // namespace quillery::notes
