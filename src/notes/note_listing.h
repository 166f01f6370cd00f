#pragma once
// The notes of a section, with their times and contact fields, in the section's sort order;
// and the names of every note of a brain.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "notes/file_ops.h"
#include "notes/section_metadata.h"
#include "platform/result.h"

namespace quillery::notes {

struct NoteEntry {
  std::string name;
  std::string path;
  std::string filename;
  std::uint64_t created = 0;
  std::uint64_t modified = 0;
  std::optional<std::string> subfolder;
  std::optional<std::string> contact_title;
  std::optional<std::string> contact_company;
  std::optional<std::string> contact_role;
  std::optional<std::string> contact_email;
  std::optional<std::string> imported;
  std::optional<std::string> last_call;
};

// A text, or null when absent.
inline nlohmann::ordered_json optional_json(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json serialize_note_entry(const NoteEntry& e);
void to_json(nlohmann::ordered_json& j, const NoteEntry& e);

struct NoteListItem {
  std::string name;
  std::string path;
  std::string section;
};
void to_json(nlohmann::ordered_json& j, const NoteListItem& item);

// The section type: the stored `type`, else "rolodex" for a folder named exactly so.
std::optional<std::string> section_type(const std::string& section_path, const SectionMetadata& meta);

std::optional<NoteEntry> note_entry_from_dir_entry(const DirItem& item, const std::string& folder,
                                                   const std::optional<std::string>& subfolder, bool contact);
// Appends the notes of `folder` and, depth first, of its sub-folders (links followed, each
// folder at most once along a path so that a link cycle ends).
void collect_section_notes(const std::string& folder, const std::string& section_folder, bool contact,
                           std::vector<NoteEntry>& out);
void sort_notes_by_mode(std::vector<NoteEntry>& notes, const SectionMetadata& meta);
void sort_notes_pinned_first(std::vector<NoteEntry>& notes, const std::vector<std::string>& pinned);

// --- commands ---
Result<std::vector<NoteEntry>> list_notes(const std::string& section_path);
Result<std::vector<NoteListItem>> list_all_notes(const std::string& vault);

// The notes of list_all_notes in its order, each as its path below the notes folder (which
// begins with its section's name): the same list in a fraction of the memory, for a brain
// of 100,000 notes.
struct NotePaths {
  std::string folder;            // the notes folder, a "/" after it
  std::string text;              // the paths, one after the other, in the order found
  std::vector<uint32_t> starts;  // where each path of `text` begins, and the end of the last
  std::vector<uint32_t> order;   // the paths in the list's order
  size_t size() const { return order.size(); }
  std::string_view operator[](size_t k) const;  // the kth path of the list
};
Result<NotePaths> list_all_note_paths(const std::string& vault);

}  // namespace quillery::notes
