/*
 * Declares the section record, the protected folder names and the section commands. Each command
 * takes folder paths as strings and reports failure through Result with a message.
 */
#pragma once
// The sections of a brain (the folders of its notes folder) and their commands.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace quillery::notes {

// name is the folder name. title, color and section_type come from the folder's metadata and are
// empty when it gives none.
struct SectionEntry {
  std::string name;
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> color;
  std::optional<std::string> section_type;
};
// Writes the five fields in declaration order, so the JSON key order is fixed.
void to_json(nlohmann::ordered_json& j, const SectionEntry& e);

// Folder names, compared lower-cased, that cannot be renamed or deleted.
inline constexpr std::array<std::string_view, 2> PROTECTED_SECTIONS = {"1-todo", "1-weeks"};
bool is_protected_section(std::string_view folder_name);

void sort_sections_by_name(std::vector<SectionEntry>& sections);
// Sections named in order come first, in that order, and the rest follow by name.
void sort_sections_by_order(std::vector<SectionEntry>& sections, const std::vector<std::string>& order);

// `vault` is the notes folder of the active brain.
Result<std::vector<SectionEntry>> list_sections(const std::string& vault);
Result<SectionEntry> create_section(const std::string& vault, const std::string& name);
// path is the section folder. The folder keeps its name and only its title changes.
Result<SectionEntry> rename_section(const std::string& path, const std::string& new_name);
Result<void> delete_section(const std::string& path);
Result<void> save_section_order(const std::string& vault, const std::vector<std::string>& order);
// Returns the vault as readable text and has no failure path.
Result<std::string> get_vault_path(const std::string& vault);
Result<std::string> get_sort_preference(const std::string& section_path);
Result<void> set_sort_preference(const std::string& section_path, const std::string& sort);
Result<void> set_section_metadata(const std::string& section_path, const std::optional<std::string>& title,
                                  const std::optional<std::string>& color);
Result<std::optional<std::string>> get_last_note(const std::string& section_path);
Result<void> set_last_note(const std::string& section_path, const std::string& note_path);

}  // namespace quillery::notes
