/*
 * Turns the folders of a notes folder into section records and runs the section commands on them.
 * Listing, renaming and the preference calls all go through read_section_metadata and
 * write_section_metadata. Each write reads the folder's whole record, changes one or two fields
 * and writes it back, so the other fields are kept. Listing orders sections by the order saved
 * through save_section_order, or by name when that order is empty. Renaming and deleting both pass
 * protected_check first.
 */
#include "notes/sections.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "notes/file_ops.h"
#include "notes/note_commands.h"
#include "notes/note_listing.h"
#include "notes/section_metadata.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trash.h"
#include "platform/unicode.h"

namespace quillery::notes {
namespace {

namespace path = platform::path;
using platform::lossy_utf8;

// The checks shared by renaming and deleting, in their order: existence, final name, protection.
Result<std::string> protected_check(const std::string& p, const char* refusal) {
  // Each failure returns before the next check runs, so a protected folder that is missing reports
  // "Section not found", not the refusal.
  if (!platform::exists(p)) return fail("Section not found");
  std::string name = path::file_name(p);
  // A path ending in ".." has no final name (for example "/v/x/.." gives ""), so it is refused
  // here.
  if (name.empty()) return fail("Invalid path");
  if (is_protected_section(name)) return fail(refusal);
  return name;
}


}  // namespace

void to_json(nlohmann::ordered_json& j, const SectionEntry& e) {
  j = nlohmann::ordered_json::object();
  j["name"] = e.name;
  j["path"] = e.path;
  j["title"] = optional_json(e.title);
  j["color"] = optional_json(e.color);
  j["section_type"] = optional_json(e.section_type);
}

bool is_protected_section(std::string_view folder_name) {
  std::string lower = platform::to_lower_full(folder_name);
  return std::find(PROTECTED_SECTIONS.begin(), PROTECTED_SECTIONS.end(), lower) != PROTECTED_SECTIONS.end();
}

void sort_sections_by_name(std::vector<SectionEntry>& sections) {
  // std::string compares bytes, so digits come before capitals and capitals before lower case:
  // "10-x", "2-y", "A", "a", "b".
  std::stable_sort(sections.begin(), sections.end(),
                   [](const SectionEntry& a, const SectionEntry& b) { return a.name < b.name; });
}

void sort_sections_by_order(std::vector<SectionEntry>& sections, const std::vector<std::string>& order) {
  std::unordered_map<std::string, size_t> position;
  // emplace keeps the first position of a repeated name, so {"b","x","a","b"} gives b 0, x 1, a 2.
  // A name with no folder takes a slot but matches nothing.
  for (size_t k = 0; k < order.size(); ++k) position.emplace(order[k], k);
  // This is larger than any real position, so unlisted sections sort after every listed one.
  constexpr size_t kUnlisted = static_cast<size_t>(-1);
  auto pos = [&](const SectionEntry& s) {
    auto it = position.find(s.name);
    return it == position.end() ? kUnlisted : it->second;
  };
  std::stable_sort(sections.begin(), sections.end(), [&](const SectionEntry& a, const SectionEntry& b) {
    size_t pa = pos(a), pb = pos(b);
    if (pa != pb) return pa < pb;
    // Equal positions mean the same name or two unlisted sections, and only unlisted ones fall
    // back to name order. With the order above, 10-x, 2-y, A, a, b become b, a, 10-x, 2-y, A.
    return pa == kUnlisted && a.name < b.name;
  });
}

Result<std::vector<SectionEntry>> list_sections(const std::string& vault) {
  if (!platform::exists(vault)) return fail("Notes directory not found: " + vault);
  std::vector<std::string> order = read_section_order(vault);
  auto items = list_dir(vault);
  if (!items) return fail(items.error());
  std::vector<SectionEntry> out;
  for (const auto& item : *items) {
    // Only folders count, and not those whose name starts with a dot.
    if (!item.is_dir || item.name.front() == '.') continue;
    std::string p = path::join(vault, item.name);
    SectionMetadata meta = read_section_metadata(p);
    out.push_back({lossy_utf8(item.name), lossy_utf8(p), meta.title, meta.color, meta.type});
  }
  // An empty saved order falls back to name order.
  if (order.empty()) sort_sections_by_name(out);
  else sort_sections_by_order(out, order);
  return out;
}

Result<SectionEntry> create_section(const std::string& vault, const std::string& name) {
  // The character check runs first, so "a/b" is refused here instead of reaching a nested path.
  if (has_invalid_name_chars(name)) return fail("Invalid characters in name");
  if (has_nul(name) || has_nul(vault)) return fail(kNulInPath);
  std::string p = path::join(vault, name);
  // An empty name, "." or ".." joins to a folder that exists and is refused here.
  if (platform::exists(p)) return fail("Section already exists");
  // The umask narrows mode 0777. No metadata file is written, so the record starts with no title,
  // color or type.
  if (::mkdir(p.c_str(), 0777) != 0) {
    // A dangling link or a folder made in between is just as taken.
    if (errno == EEXIST) return fail("Section already exists");
    return fail(platform::os_error_text(errno));
  }
  return SectionEntry{name, lossy_utf8(p), std::nullopt, std::nullopt, std::nullopt};
}

Result<SectionEntry> rename_section(const std::string& p, const std::string& new_name) {
  auto name = protected_check(p, "This section cannot be renamed");
  if (!name) return fail(name.error());
  // The folder keeps its name. Renaming only sets the title, and the other fields the reader
  // returned are written back.
  SectionMetadata meta = read_section_metadata(p);
  meta.title = new_name;
  if (auto w = write_section_metadata(p, meta); !w) return fail(w.error());
  return SectionEntry{lossy_utf8(*name), p, meta.title, meta.color, meta.type};
}

Result<void> delete_section(const std::string& p) {
  // A NUL is refused before any file-system check.
  if (has_nul(p)) return fail(kNulInPath);
  auto name = protected_check(p, "This section cannot be deleted");
  if (!name) return fail(name.error());
  // The folder moves together with its contents.
  return platform::move_to_trash(p);
}

Result<void> save_section_order(const std::string& vault, const std::vector<std::string>& order) {
  return write_section_order(vault, order);
}

Result<std::string> get_vault_path(const std::string& vault) { return lossy_utf8(vault); }

Result<std::string> get_sort_preference(const std::string& section_path) {
  // There is no failure path: whatever the reader returns, even for a missing folder, is the
  // answer.
  return read_section_metadata(section_path).sort;
}

Result<void> set_sort_preference(const std::string& section_path, const std::string& sort) {
  SectionMetadata meta = read_section_metadata(section_path);
  // A missing folder fails at the write, not at the read.
  meta.sort = sort;
  return write_section_metadata(section_path, meta);
}

Result<void> set_section_metadata(const std::string& section_path, const std::optional<std::string>& title,
                                  const std::optional<std::string>& color) {
  SectionMetadata meta = read_section_metadata(section_path);
  // A nullopt clears the field rather than keeping its old value.
  meta.title = title;
  meta.color = color;
  return write_section_metadata(section_path, meta);
}

Result<std::optional<std::string>> get_last_note(const std::string& section_path) {
  return read_section_metadata(section_path).last_note;
}

Result<void> set_last_note(const std::string& section_path, const std::string& note_path) {
  SectionMetadata meta = read_section_metadata(section_path);
  // An unchanged note writes nothing, so edits that others made to the file in between survive.
  if (meta.last_note == note_path) return {};
  meta.last_note = note_path;
  return write_section_metadata(section_path, meta);
}

}  // namespace quillery::notes
