/*
 * Declares the whisper record, its JSON form and the listing command. The two helper steps take
 * one directory item and a ready-made name prefix.
 */
#pragma once
// Whispers: reflections on a note, kept beside it in ".whispers/<stem>.<character>.md".
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "notes/file_ops.h"
#include "platform/result.h"

namespace quillery::notes {

// character is the file name between the note's stem prefix and ".md". generated is the front
// matter value, when it is text.
struct WhisperEntry {
  std::string character;
  std::string path;
  std::optional<std::string> generated;
};
void to_json(nlohmann::ordered_json& j, const WhisperEntry& w);

std::optional<WhisperEntry> whisper_entry_from_dir_entry(const DirItem& item, const std::string& folder,
                                                         const std::string& prefix);
void sort_whispers_by_character(std::vector<WhisperEntry>& list);

// --- command ---
Result<std::vector<WhisperEntry>> list_whispers(const std::string& note_path);

}  // namespace quillery::notes
