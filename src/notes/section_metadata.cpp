/*
 * Loads, saves and migrates the settings of one section folder, plus the folder-wide section
 * order. parse_section_metadata takes the front-matter block of a ".section.md" text and parses it
 * as YAML. It fills the eight known fields and keeps every other entry in extra, in file order.
 * render_section_metadata writes the known fields in a fixed order and then the extras.
 * read_section_metadata loads the file, then merges a usable ".order.json" into the record. It
 * rewrites ".section.md" and deletes the legacy file only when that write succeeds. The
 * ".quillery" file holds a JSON object whose "sectionOrder" list is read strictly and written
 * atomically.
 */
#include "notes/section_metadata.h"

#include <unistd.h>

#include <algorithm>

#include "notes/file_ops.h"
#include "notes/front_matter.h"
#include "platform/fs.h"
#include "platform/json_strict.h"
#include "platform/paths.h"

namespace quillery::notes {
namespace {

namespace fs = platform;
namespace path = platform::path;
using json = platform::json::Json;

// Strict JSON object reading: invalid JSON, trailing text, a repeated key or a non-object
// make the text unusable.
std::optional<json> parse_json_object(std::string_view text) {
  auto j = platform::json::parse_strict(text);
  if (!j || !j->is_object()) return std::nullopt;
  return std::move(*j);
}

// The texts of the list under `key`; a missing key leaves `out` empty.
bool json_text_list(const json& obj, const char* key, std::vector<std::string>& out) {
  auto it = obj.find(key);
  // A missing key is not an error; `out` is appended to, never cleared.
  if (it == obj.end()) return true;
  // A present key whose value is not an array, null included, makes the whole text unusable; for
  // example {"pages": null} is rejected.
  if (!it->is_array()) return false;
  for (const auto& v : *it) {
    // One non-string element, such as the 1 in [1], rejects the whole list.
    if (!v.is_string()) return false;
    out.push_back(v.get<std::string>());
  }
  return true;
}

// A null value leaves `out` as it was, so a fresh record keeps nullopt. Any scalar is stored as
// its text, so `color: 12` gives "12". Mappings and sequences fail.
bool yaml_optional_text(const yaml::Node& v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_scalar()) return false;
  out = v.text();
  return true;
}

// A null value leaves the list empty. A bare scalar such as `pinned: a.md` fails; only a sequence
// whose items are all scalars is accepted.
bool yaml_text_list(const yaml::Node& v, std::vector<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_sequence()) return false;
  for (const auto& item : v.items()) {
    if (!item.is_scalar()) return false;
    out.push_back(item.text());
  }
  return true;
}

// Characters that a literal block cannot hold as they are.
bool fits_literal_block(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r') {
      if (i + 1 >= s.size() || s[i + 1] != '\n') return false;
    } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
      return false;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      return false;  // C1 controls, NEL among them
    } else if (c == 0xE2 && s.substr(i, 3) >= "\xE2\x80\xA8" && s.substr(i, 3) <= "\xE2\x80\xA9") {
      return false;  // line and paragraph separators
    } else if (s.substr(i, 3) == "\xEF\xBB\xBF") {
      return false;  // byte order mark
    }
  }
  return true;
}

void append_agent_instructions(std::string& out, std::string_view text) {
  // When the text does not fit a literal block, the double-quoted form is used, which can escape
  // such characters; "bell\a here" becomes "bell\\a here" in quotes.
  if (!fits_literal_block(text)) {
    out += "\nagent_instructions: " + yaml::double_quoted(text);
    return;
  }
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The text is split on LF. Because the loop stops once `start` reaches the end, a final LF adds
  // no empty last line, so "one\r\ntwo\n" gives the lines "one" and "two". Empty text gives no
  // lines and a bare "|".
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The CR is stripped only before a found LF, so CRLF input is written with LF endings.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Blank lines are skipped here because the indentation of a literal block is taken from its
  // first non-blank line.
  auto first = std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return !l.empty(); });
  out += "\nagent_instructions: |";
  // An explicit indent keeps a leading space of the first line as content.
  if (first != lines.end() && first->front() == ' ') out += '2';
  // Each non-empty line gets a two-space indent, and empty lines get none. For example, "a\n\nb"
  // becomes "  a", an empty line, then "  b".
  for (auto line : lines) {
    out += '\n';
    if (!line.empty()) {
      out += "  ";
      out += line;
    }
  }
}

// An empty list writes nothing, so an empty list and an absent key read back the same.
void append_list(std::string& out, const char* key, const std::vector<std::string>& items) {
  if (items.empty()) return;
  out += "\n";
  out += key;
  out += ':';
  for (const auto& item : items) out += "\n  - " + yaml::scalar_text(item);
}

}  // namespace

std::string default_sort() { return "alpha-asc"; }

std::optional<SectionMetadata> parse_section_metadata(std::string_view text) {
  auto span = find_front_matter_block(text);
  // A text without a front-matter block is unusable.
  if (!span) return std::nullopt;
  auto doc = yaml::parse(span->yaml);
  if (!doc) return std::nullopt;
  SectionMetadata meta;
  meta.sort = default_sort();
  // An empty or null block still counts as usable and gives a record with only the default sort.
  if (!*doc || (*doc)->is_null()) return meta;
  const yaml::Node& root = **doc;
  // Any non-mapping root, such as a top-level sequence, makes the text unusable.
  if (!root.is_mapping()) return std::nullopt;
  std::vector<std::string> seen;
  for (const auto& entry : root.entries()) {
    const yaml::Node& v = entry.value;
    const std::string& key = entry.key.text();
    static constexpr std::string_view kKnown[] = {"title",    "color",     "sort",
                                                  "pinned",   "order",     "last_note",
                                                  "agent_instructions",    "type"};
    // Only scalar keys that match one of the eight names are parsed. Everything else, including
    // non-scalar keys, goes to extra unchecked and may repeat.
    bool known = entry.key.is_scalar() && std::find(std::begin(kKnown), std::end(kKnown), key) != std::end(kKnown);
    if (!known) {
      meta.extra.push_back(entry);
      continue;
    }
    // A repeated known key, such as sort appearing twice, makes the whole text unusable.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return std::nullopt;
    seen.push_back(key);
    bool ok = true;
    if (key == "title") ok = yaml_optional_text(v, meta.title);
    else if (key == "color") ok = yaml_optional_text(v, meta.color);
    else if (key == "last_note") ok = yaml_optional_text(v, meta.last_note);
    else if (key == "agent_instructions") ok = yaml_optional_text(v, meta.agent_instructions);
    else if (key == "type") ok = yaml_optional_text(v, meta.type);
    else if (key == "pinned") ok = yaml_text_list(v, meta.pinned);
    else if (key == "order") ok = yaml_text_list(v, meta.order);
    else if (key == "sort") {
      // Any scalar is taken as the sort text. A null value keeps the default, and any other node
      // fails.
      if (v.is_scalar()) meta.sort = v.text();
      else ok = v.is_null();
    }
    if (!ok) return std::nullopt;
  }
  return meta;
}

// Fields are written in a fixed order. The title, colour and last_note are always double-quoted,
// while sort, list items and type go through yaml::scalar_text.
std::string render_section_metadata(const SectionMetadata& m) {
  std::string out = "---";
  if (m.title) out += "\ntitle: " + yaml::double_quoted(*m.title);
  if (m.color) out += "\ncolor: " + yaml::double_quoted(*m.color);
  // The sort is left out when it is empty or "alpha-asc". A record that holds the default
  // therefore renders the same as one with no sort, and reads back as "alpha-asc".
  if (!m.sort.empty() && m.sort != default_sort()) out += "\nsort: " + yaml::scalar_text(m.sort);
  append_list(out, "pinned", m.pinned);
  append_list(out, "order", m.order);
  if (m.last_note) out += "\nlast_note: " + yaml::double_quoted(*m.last_note);
  if (m.agent_instructions) append_agent_instructions(out, *m.agent_instructions);
  if (m.type) out += "\ntype: " + yaml::scalar_text(*m.type);
  for (const auto& e : m.extra) {
    // Extra entries come after the known keys, in their stored order. An entry for which
    // render_entry yields nothing is not written.
    if (auto entry = render_entry(e.key, e.value)) out += "\n" + *entry;
  }
  out += "\n---";
  return out;
}

Result<void> write_section_metadata(const std::string& section_path, const SectionMetadata& meta) {
  // A path containing a NUL is refused before any file operation.
  if (has_nul(section_path)) return fail(kNulInPath);
  // The file is always written whole from the record, so on-disk text that was not parsed into a
  // field or into extra does not survive.
  return fs::write_file_atomic(path::join(section_path, kSectionFile), render_section_metadata(meta),
                               {.sweep_folder = true});
}

// Each of the three lists is optional. The sort keeps the struct default "alpha-asc" unless a
// string is given, and a non-string sort fails.
std::optional<OrderConfig> parse_order_config(std::string_view text) {
  auto j = parse_json_object(text);
  if (!j) return std::nullopt;
  OrderConfig c;
  if (!json_text_list(*j, "sections", c.sections) || !json_text_list(*j, "pages", c.pages) ||
      !json_text_list(*j, "pinned", c.pinned))
    return std::nullopt;
  if (auto it = j->find("sort"); it != j->end()) {
    if (!it->is_string()) return std::nullopt;
    c.sort = it->get<std::string>();
  }
  return c;
}

SectionMetadata read_section_metadata(const std::string& section_path) {
  SectionMetadata meta;
  if (auto text = fs::read_regular_text_file(path::join(section_path, kSectionFile))) {
    // A missing or unusable ".section.md" leaves a default record whose sort is empty. Callers can
    // tell this apart from a real file, which always yields a non-empty sort.
    if (auto parsed = parse_section_metadata(*text)) meta = std::move(*parsed);
  }
  std::string legacy_path = path::join(section_path, kLegacyOrderFile);
  auto legacy_text = fs::read_regular_text_file(legacy_path);
  // With no legacy file, or an unusable one, nothing is written and the legacy file stays.
  if (!legacy_text) return meta;
  auto legacy = parse_order_config(*legacy_text);
  if (!legacy) return meta;
  // The legacy sort wins only if the section has no sort of its own beyond the default and the
  // legacy sort is not the default. Section "manual" plus legacy "alpha-asc" stays "manual". With
  // no section file, the empty sort plus legacy "created-desc" gives "created-desc".
  if ((meta.sort.empty() || meta.sort == default_sort()) && legacy->sort != default_sort()) meta.sort = legacy->sort;
  // Legacy pinned and pages fill only lists the section file left empty. The legacy "sections"
  // list is not carried over.
  if (meta.pinned.empty() && !legacy->pinned.empty()) meta.pinned = legacy->pinned;
  if (meta.order.empty() && !legacy->pages.empty()) meta.order = legacy->pages;
  // The legacy file is removed only after the merged record is on disk, so a failed write keeps it
  // for a later attempt.
  if (write_section_metadata(section_path, meta)) ::unlink(legacy_path.c_str());
  return meta;
}

std::optional<std::vector<std::string>> parse_section_order(std::string_view text) {
  auto j = parse_json_object(text);
  std::vector<std::string> order;
  // A missing "sectionOrder" key gives an empty order. A key present with a non-list value or a
  // non-string item makes the text unusable.
  if (!j || !json_text_list(*j, "sectionOrder", order)) return std::nullopt;
  return order;
}

std::vector<std::string> read_section_order(const std::string& vault) {
  auto text = fs::read_regular_text_file(path::join(vault, kVaultConfigFile));
  if (!text) return {};
  // An unreadable or unusable file gives the same empty list as a missing one.
  return parse_section_order(*text).value_or(std::vector<std::string>{});
}

std::string render_section_order(const std::vector<std::string>& order) {
  nlohmann::ordered_json j;
  j["sectionOrder"] = order;
  // Output uses a two-space indent and ordered_json, so keys keep insertion order. Invalid UTF-8
  // is replaced instead of making dump throw.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<void> write_section_order(const std::string& vault, const std::vector<std::string>& order) {
  return fs::write_file_atomic(path::join(vault, kVaultConfigFile), render_section_order(order), {.sweep_folder = true});
}

}  // namespace quillery::notes
