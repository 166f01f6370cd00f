/*
 * Finds the whispers of a note in the .whispers folder beside it and reads each one's generated
 * value from its front matter. list_whispers builds the name prefix from the note's stem.
 * whisper_entry_from_dir_entry keeps matching Markdown names and cuts the character out of each.
 * The list is then sorted by character.
 */
#include "notes/whispers.h"

#include <algorithm>

#include "notes/front_matter.h"
#include "notes/note_listing.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quillery::notes {
namespace {

namespace path = platform::path;

// Any failure yields no value rather than an error: an unreadable or non-UTF-8 file, a missing
// block, or a block that is not a mapping with scalar keys.
std::optional<std::string> generated_of(const std::string& file) {
  auto text = platform::read_regular_text_file(file);
  if (!text) return std::nullopt;
  auto span = find_front_matter_block(*text);
  if (!span) return std::nullopt;
  auto doc = yaml::parse(span->yaml);
  if (!doc || !*doc || !(*doc)->is_mapping()) return std::nullopt;
  for (const auto& e : (*doc)->entries())
    if (!e.key.is_scalar()) return std::nullopt;  // not a map from text keys
  const yaml::Node* g = (*doc)->find("generated");
  // as_string decides which scalars count, and a plain number gives no value.
  return g ? g->as_string() : std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const WhisperEntry& w) {
  j = nlohmann::ordered_json::object();
  j["character"] = w.character;
  j["path"] = w.path;
  j["generated"] = optional_json(w.generated);
}

std::optional<WhisperEntry> whisper_entry_from_dir_entry(const DirItem& item, const std::string& folder,
                                                         const std::string& prefix) {
  const std::string& name = item.name;
  // There must be at least one byte between the prefix and ".md". With prefix "x.", "x..md" is 5
  // bytes, under 6, and is skipped.
  if (!name.starts_with(prefix) || !name.ends_with(".md") || name.size() < prefix.size() + 4) return std::nullopt;
  std::string full = path::join(folder, name);
  // The character is what lies between the prefix and the last three bytes: "x.b.c.md" with prefix
  // "x." gives "b.c".
  return WhisperEntry{platform::lossy_utf8(name.substr(prefix.size(), name.size() - prefix.size() - 3)),
                      platform::lossy_utf8(full), generated_of(full)};
}

void sort_whispers_by_character(std::vector<WhisperEntry>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const WhisperEntry& a, const WhisperEntry& b) { return a.character < b.character; });
}

Result<std::vector<WhisperEntry>> list_whispers(const std::string& note_path) {
  auto folder = path::parent(note_path);
  if (!folder) return fail("Invalid note path");
  if (path::file_name(note_path).empty()) return fail("Invalid note filename");
  std::string prefix = path::file_stem(note_path) + ".";
  std::string dir = path::join(*folder, ".whispers");
  std::vector<WhisperEntry> out;
  // A missing .whispers folder, or a file by that name, gives an empty list rather than an error.
  if (!platform::is_dir(dir)) return out;
  auto items = list_dir(dir);
  if (!items) return fail(items.error());
  for (const auto& item : *items)
    if (auto w = whisper_entry_from_dir_entry(item, dir, prefix)) out.push_back(std::move(*w));
  sort_whispers_by_character(out);
  return out;
}

}  // namespace quillery::notes
