/*
 * Builds the note listings with their JSON forms. list_notes walks one section folder and reads
 * each note's front matter for its times and, in rolodex sections, its contact fields. It then
 * orders the notes by the section's sort mode and moves pinned ones first. list_all_notes and
 * list_all_note_paths share visit_brain_notes, which finds the sections among the brain's
 * top-level folders and walks each one so that every real folder is listed at most once. Both
 * order notes by their name less its .md endings, and equal names keep the order they were found
 * in.
 */
#include "notes/note_listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <set>
#include <utility>
#include <unordered_map>

#include "notes/contacts.h"
#include "notes/front_matter.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "platform/walk.h"

namespace quillery::notes {
namespace {

namespace path = platform::path;
using platform::lossy_utf8;

// Returns a note's time in whole seconds. A stored front-matter text, when present, decides alone,
// so an unparsable one gives whatever parse_note_timestamp yields rather than the file's time.
// Otherwise it uses the FileTimes member chosen by the member pointer `field`, or 0 when there are
// no file times.
std::uint64_t note_time(const std::optional<std::string>& stored, const std::optional<FileTimes>& file,
                        std::optional<std::int64_t> FileTimes::*field) {
  if (stored) return record_seconds(parse_note_timestamp(*stored));
  return file ? record_seconds((*file).*field) : 0;
}

// Folders whose name begins with "." are not entered; linked folders are, each real folder
// once, and never one that holds the brain, so a link back up ends there.
platform::WalkRules listing_rules(bool folders_last, const std::string& brain) {
  platform::WalkRules rules;
  rules.brain = brain;
  rules.skip_folder = [](std::string_view name) { return name.front() == '.'; };
  rules.links = platform::WalkRules::Links::each_folder_once;
  // With folders_last set, a folder's own files come before anything below it, which gives
  // collect_section_notes its folder-then-subfolder order.
  rules.folders_last = folders_last;
  return rules;
}

// A write cut short by a crash leaves its temporary behind; the next listing removes it.
bool swept(const platform::WalkEntry& e) { return platform::remove_if_stale_temporary(e.folder, e.name); }

// Only files and folders are marked, so any other kind of entry leaves both flags false and
// note_entry_from_dir_entry rejects it.
DirItem dir_item(const platform::WalkEntry& e) {
  DirItem item{e.name};
  item.is_file = e.kind == platform::WalkEntry::Kind::file;
  item.is_dir = e.kind == platform::WalkEntry::Kind::folder;
  return item;
}

}  // namespace

// ordered_json fixes the key order. subfolder is always written, as null at the section's root,
// while each contact key is written only when its value exists, so a note outside a rolodex
// section carries none of them.
nlohmann::ordered_json serialize_note_entry(const NoteEntry& e) {
  nlohmann::ordered_json j;
  j["name"] = e.name;
  j["path"] = e.path;
  j["filename"] = e.filename;
  j["created"] = e.created;
  j["modified"] = e.modified;
  j["subfolder"] = optional_json(e.subfolder);
  auto optional = [&](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
  };
  optional("contact_title", e.contact_title);
  optional("contact_company", e.contact_company);
  optional("contact_role", e.contact_role);
  optional("contact_email", e.contact_email);
  optional("imported", e.imported);
  optional("last_call", e.last_call);
  return j;
}

void to_json(nlohmann::ordered_json& j, const NoteEntry& e) { j = serialize_note_entry(e); }

void to_json(nlohmann::ordered_json& j, const NoteListItem& item) {
  j = nlohmann::ordered_json::object();
  j["name"] = item.name;
  j["path"] = item.path;
  j["section"] = item.section;
}

// A stored type wins over the folder name, so a folder called rolodex with another stored type is
// not a contact section. The name test looks only at the last path component.
std::optional<std::string> section_type(const std::string& section_path, const SectionMetadata& meta) {
  if (meta.type) return meta.type;
  if (path::file_name(section_path) == "rolodex") return "rolodex";
  return std::nullopt;
}

std::optional<NoteEntry> note_entry_from_dir_entry(const DirItem& item, const std::string& folder,
                                                   const std::optional<std::string>& subfolder, bool contact) {
  if (!item.is_file || !is_note_file_name(item.name)) return std::nullopt;
  NoteEntry e;
  std::string full = path::join(folder, item.name);
  e.name = lossy_utf8(strip_md_suffix(item.name));
  e.path = lossy_utf8(full);
  e.filename = lossy_utf8(item.name);
  e.subfolder = subfolder ? std::optional(lossy_utf8(*subfolder)) : std::nullopt;
  // A file that cannot be read as text still yields an entry, with times 0 and no contact fields.
  auto text = platform::read_regular_text_file(full);
  if (!text) return e;
  SplitNote split = split_front_matter(*text);
  const Frontmatter* fm = split.front_matter ? &*split.front_matter : nullptr;
  std::optional<std::string> stored_created = fm ? fm->created : std::nullopt;
  std::optional<std::string> stored_modified = fm ? fm->modified : std::nullopt;
  std::optional<FileTimes> times;
  // File times are fetched only when a stored time is missing, which spares the file_times call
  // when the front matter has both.
  if (!stored_created || !stored_modified) {
    if (auto t = file_times(full)) times = *t;
  }
  e.created = note_time(stored_created, times, &FileTimes::created);
  e.modified = note_time(stored_modified, times, &FileTimes::modified);
  // Contact fields come only in rolodex sections and only from front matter that parsed. A missing
  // emails key, a non-sequence or an empty one leaves contact_email unset, and only the first item
  // is used.
  if (contact && fm) {
    e.contact_title = fm->text("title");
    e.contact_company = fm->text("company");
    e.contact_role = fm->text("role");
    e.imported = fm->text("imported");
    e.last_call = fm->text("last_call");
    if (const yaml::Node* emails = fm->find("emails"); emails && emails->is_sequence() && !emails->items().empty())
      e.contact_email = contact_item_value(emails->items().front());
  }
  return e;
}

void collect_section_notes(const std::string& folder, const std::string& section_folder, bool contact,
                           std::vector<NoteEntry>& out) {
  // below is the folder's path under the section. It stays unset when folder is the section
  // itself, so notes at the section root get no subfolder.
  std::optional<std::string> below;
  if (auto rel = path::strip_prefix(folder, section_folder); rel && !rel->empty()) below = *rel;
  // A folder's notes come before those of its subfolders.
  auto brain = path::parent(section_folder);
  (void)platform::walk_tree(folder, listing_rules(true, brain.value_or("")), [&](const platform::WalkEntry& e) {
    if (swept(e)) return;
    std::optional<std::string> subfolder = below;
    // Deeper entries add their relative folder: with below "a" and relative "b/c" the subfolder
    // becomes "a/b/c".
    if (!e.relative.empty()) subfolder = below ? *below + "/" + std::string(e.relative) : std::string(e.relative);
    if (auto n = note_entry_from_dir_entry(dir_item(e), e.folder, subfolder, contact)) out.push_back(std::move(*n));
  });
}

void sort_notes_by_mode(std::vector<NoteEntry>& notes, const SectionMetadata& meta) {
  // Records are sorted by index, so that each is moved once; title keys are lower-cased once.
  const size_t n = notes.size();
  // title[k] is note k's sort key: its contact title if set, else its name, lower-cased. Keys then
  // compare as plain bytes, so "é" sorts after "z".
  std::vector<std::string> title(n);
  for (size_t k = 0; k < n; ++k)
    title[k] = platform::to_lower_full(notes[k].contact_title ? *notes[k].contact_title : notes[k].name);
  std::vector<size_t> idx(n);
  std::iota(idx.begin(), idx.end(), size_t{0});
  // stable_sort keeps collection order among equal keys, and every mode below relies on this for
  // ties.
  auto sort_by = [&](auto less) { std::stable_sort(idx.begin(), idx.end(), less); };
  auto title_asc = [&](size_t a, size_t b) { return title[a] < title[b]; };
  // Records with the optional text first, ordered by it; then the others by title key.
  auto by_optional_text = [&](std::optional<std::string> NoteEntry::*field, bool descending) {
    sort_by([&](size_t a, size_t b) {
      const auto& x = notes[a].*field;
      const auto& y = notes[b].*field;
      // descending reverses only the records that have the value. Those without it stay last
      // either way, ordered by title ascending.
      if (x && y) return descending ? *y < *x : *x < *y;
      if (x || y) return x.has_value();
      return title[a] < title[b];
    });
  };
  auto by_number = [&](std::uint64_t NoteEntry::*field, bool descending) {
    sort_by([&](size_t a, size_t b) {
      return descending ? notes[b].*field < notes[a].*field : notes[a].*field < notes[b].*field;
    });
  };

  const std::string& mode = meta.sort;
  if (mode == "manual" && !meta.order.empty()) {
    std::unordered_map<std::string, size_t> first_position;
    // emplace keeps the first position of a file name listed twice. Listed names that match no
    // note are never looked up.
    for (size_t k = 0; k < meta.order.size(); ++k) first_position.emplace(meta.order[k], k);
    constexpr size_t kUnlisted = static_cast<size_t>(-1);
    std::vector<size_t> pos(n, kUnlisted);
    for (size_t k = 0; k < n; ++k)
      if (auto it = first_position.find(notes[k].filename); it != first_position.end()) pos[k] = it->second;
    // Listed notes come by position, and unlisted ones, all at kUnlisted, follow by title. Two
    // notes with one file name in different subfolders share a position and keep collection order.
    // For example, order {c.md, a.md} puts c, then a, then the rest by title.
    sort_by([&](size_t a, size_t b) {
      if (pos[a] != pos[b]) return pos[a] < pos[b];
      return pos[a] == kUnlisted && title[a] < title[b];
    });
  } else if (mode == "name-desc" || mode == "alpha-desc") {
    sort_by([&](size_t a, size_t b) { return title[b] < title[a]; });
  } else if (mode == "created-asc" || mode == "created-desc") {
    by_number(&NoteEntry::created, mode == "created-desc");
  } else if (mode == "modified-asc" || mode == "modified-desc") {
    by_number(&NoteEntry::modified, mode == "modified-desc");
  } else if (mode == "imported-asc" || mode == "imported-desc") {
    by_optional_text(&NoteEntry::imported, mode == "imported-desc");
  } else if (mode == "lastcall-asc" || mode == "lastcall-desc") {
    by_optional_text(&NoteEntry::last_call, mode == "lastcall-desc");
  } else {
    sort_by(title_asc);
  }
  std::vector<NoteEntry> sorted;
  sorted.reserve(n);
  for (size_t k : idx) sorted.push_back(std::move(notes[k]));
  notes.swap(sorted);
}

void sort_notes_pinned_first(std::vector<NoteEntry>& notes, const std::vector<std::string>& pinned) {
  if (pinned.empty()) return;
  // Pinned notes keep the order the mode sort gave them, not the order of the pinned list, and the
  // rest keep theirs. A pinned name that matches no note has no effect.
  std::stable_partition(notes.begin(), notes.end(), [&](const NoteEntry& e) {
    return std::find(pinned.begin(), pinned.end(), e.filename) != pinned.end();
  });
}

Result<std::vector<NoteEntry>> list_notes(const std::string& section_path) {
  // Only existence is checked, so a path that is a plain file gives an empty list rather than an
  // error.
  if (!platform::exists(section_path)) return fail("Section not found: " + section_path);
  SectionMetadata meta = read_section_metadata(section_path);
  bool contact = section_type(section_path, meta) == "rolodex";
  std::vector<NoteEntry> notes;
  collect_section_notes(section_path, section_path, contact, notes);
  sort_notes_by_mode(notes, meta);
  sort_notes_pinned_first(notes, meta.pinned);
  return notes;
}

namespace {

// Visits every note of every section of the brain (see list_all_notes), in listing order.
Result<void> visit_brain_notes(const std::string& vault,
                               const std::function<void(const std::string& section, const platform::WalkEntry&)>& visit) {
  if (!platform::exists(vault)) return fail("Notes directory not found: " + vault);
  // Notes lie in sections, the folders of the brain: its own files are not listed.
  std::vector<std::string> sections;
  platform::WalkRules top;
  // Every folder is refused entry, so this walk reports only the brain's own entries. Top-level
  // files are then dropped, and so are hidden folders.
  top.skip_folder = [](std::string_view) { return true; };
  auto walked = platform::walk_tree(vault, top, [&](const platform::WalkEntry& e) {
    if (!swept(e) && e.kind == platform::WalkEntry::Kind::folder && e.name.front() != '.') sections.push_back(e.name);
  });
  // Only a failure of this first walk is returned; failures of the section walks below are
  // ignored.
  if (!walked) return fail(walked.error());
  // Each note once: a section reached through a link from another one is listed as itself,
  // and a folder linked into several sections under the first.
  using FolderId = std::pair<dev_t, ino_t>;
  std::set<FolderId> section_ids, listed;
  for (const std::string& section : sections) {
    struct stat st{};
    // A section whose stat fails is not recorded, so links into it are not refused.
    if (::stat(path::join(vault, section).c_str(), &st) == 0) section_ids.insert({st.st_dev, st.st_ino});
  }
  platform::WalkRules rules = listing_rules(false, vault);
  rules.before_listing = [&](int fd, const std::string&) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return false;
    FolderId id{st.st_dev, st.st_ino};
    // Refuses any folder that is a section, so a link from one section to another lists nothing.
    // Also refuses any folder listed before, so a folder linked into two sections goes to the one
    // walked first. A failed fstat refuses the folder too.
    return !section_ids.contains(id) && listed.insert(id).second;
  };
  for (const std::string& section : sections) {
    (void)platform::walk_tree(path::join(vault, section), rules, [&](const platform::WalkEntry& e) {
      if (swept(e) || e.kind != platform::WalkEntry::Kind::file || !is_note_file_name(e.name)) return;
      visit(section, e);
    });
  }
  return {};
}

}  // namespace

Result<std::vector<NoteListItem>> list_all_notes(const std::string& vault) {
  std::vector<NoteListItem> out;
  auto visited = visit_brain_notes(vault, [&](const std::string& section, const platform::WalkEntry& e) {
    out.push_back({lossy_utf8(strip_md_suffix(e.name)), lossy_utf8(e.path()), lossy_utf8(section)});
  });
  if (!visited) return fail(visited.error());
  // Sorts by the stripped name as bytes. The sort is stable, so equal names keep the order in
  // which sections and folders were walked.
  std::stable_sort(out.begin(), out.end(), [](const NoteListItem& a, const NoteListItem& b) { return a.name < b.name; });
  return out;
}

std::string_view NotePaths::operator[](size_t k) const {
  // order[k] gives the path's position in text. The path ends at the next start, which is why
  // starts holds one more value than there are paths.
  size_t i = order[k];
  return std::string_view(text).substr(starts[i], starts[i + 1] - starts[i]);
}

Result<NotePaths> list_all_note_paths(const std::string& vault) {
  NotePaths out;
  // Joining an empty name leaves the vault path with a trailing slash. So with vault "/v", an
  // entry in "/v/s/sub" contributes "s/sub".
  const std::string folder = path::join(vault, "");
  out.folder = lossy_utf8(folder);
  out.starts.push_back(0);
  // Where each name lies in `text`: the file name less its ".md" endings.
  std::vector<std::pair<uint32_t, uint32_t>> names;
  auto visited = visit_brain_notes(vault, [&](const std::string&, const platform::WalkEntry& e) {
    // The entry's folder is the notes folder's path followed by the section's name.
    out.text += lossy_utf8(std::string_view(e.folder).substr(folder.size()));
    out.text += '/';
    size_t name_at = out.text.size();
    out.text += lossy_utf8(e.name);
    // endings counts the stripped bytes at the end: for "c.md.md" it is 7 - 1 = 6, so the key is
    // "c". The ASCII endings are unchanged by lossy_utf8, so the count still holds at the end of
    // the converted name.
    size_t endings = e.name.size() - strip_md_suffix(e.name).size();
    names.emplace_back(static_cast<uint32_t>(name_at), static_cast<uint32_t>(out.text.size() - endings - name_at));
    out.starts.push_back(static_cast<uint32_t>(out.text.size()));
  });
  if (!visited) return fail(visited.error());
  out.order.resize(names.size());
  std::iota(out.order.begin(), out.order.end(), 0u);
  std::string_view text(out.text);
  // Sorts stably by the same stripped names, over the same visit order, so the kth path here is
  // the kth item of list_all_notes.
  std::stable_sort(out.order.begin(), out.order.end(), [&](uint32_t a, uint32_t b) {
    return text.substr(names[a].first, names[a].second) < text.substr(names[b].first, names[b].second);
  });
  return out;
}

}  // namespace quillery::notes
