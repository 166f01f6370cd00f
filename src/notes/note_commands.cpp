/*
 * Implements the note file commands: create, write, edit by offsets, rename, move, delete, keep a
 * copy, and read file times. Every rewrite of a note goes through write_note. It splits both the
 * incoming text and the stored file, keeps the incoming front matter (or else the stored one),
 * stamps modified, and replaces the file only while it still holds what the caller last saw.
 * write_note_edit sits on top of it: the client sends a digest and UTF-16 offsets. These are
 * checked against the file and mapped to bytes, and the stretch the write changed is sent back in
 * UTF-16 units with a new digest.
 */
#include "notes/note_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "notes/file_ops.h"
#include "notes/front_matter.h"
#include "notes/section_metadata.h"
#include "platform/fs.h"
#include "platform/json_strict.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trash.h"
#include "platform/unicode.h"

namespace quillery::notes {
namespace {

namespace path = platform::path;
using platform::lossy_utf8;
using platform::os_error_text;

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Weekday of 1 January of `y`, 0 = Sunday ... 6 = Saturday (Gauss).
int jan1_weekday(int y) {
  // Example for 2024: p = 2023, so 1 + 5·3 + 4·23 + 6·23 = 246, and 246 % 7 = 1, which is Monday.
  int p = y - 1;
  return (1 + 5 * (p % 4) + 4 * (p % 100) + 6 * (p % 400)) % 7;
}

int iso_weeks_in_year(int y) {
  int w = jan1_weekday(y);
  // A year has 53 ISO weeks when 1 January is a Thursday, or a Wednesday in a leap year.
  return (w == 4 || (w == 3 && is_leap(y))) ? 53 : 52;
}

// path goes through lossy_utf8, but name and filename are used as given.
NoteEntry new_note_entry(const std::string& name, const std::string& full_path, std::uint64_t created,
                         std::uint64_t modified) {
  NoteEntry e;
  e.name = name;
  e.path = lossy_utf8(full_path);
  e.filename = name + ".md";
  e.created = created;
  e.modified = modified;
  return e;
}

// Both return nullopt when file_times fails or lacks that time.
std::optional<std::int64_t> created_time(const std::string& p) {
  auto t = file_times(p);
  return t ? t->created : std::nullopt;
}
std::optional<std::int64_t> modified_time(const std::string& p) {
  auto t = file_times(p);
  return t ? t->modified : std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FileMetadata& m) {
  j = nlohmann::ordered_json::object();
  j["created"] = optional_json(m.created);
  j["modified"] = optional_json(m.modified);
}

bool has_invalid_name_chars(std::string_view name) {
  return name.find_first_of(INVALID_NAME_CHARS) != std::string_view::npos;
}

// The two-byte string_view is needed so that the NUL is one of the rejected characters; a plain
// literal would end before it.
bool is_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

namespace {
// A note named so would be the section's settings file, which is never a note.
constexpr const char* kSectionFileName = "The name .section is kept for the section's settings";
bool is_section_file_name(std::string_view name) { return std::string(name) + ".md" == kSectionFile; }
}  // namespace

// ordinal is the day of the year: kBefore holds the days before each month, plus one after
// February in a leap year. The ISO week is (ordinal − ISO weekday + 10) / 7. For 2024-01-01:
// ordinal 1, Monday = 1, (1 − 1 + 10) / 7 = 1, giving "2024-01".
std::string weekly_note_name(int year, int month, int day) {
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int ordinal = kBefore[month - 1] + day + (month > 2 && is_leap(year) ? 1 : 0);
  int weekday = (jan1_weekday(year) + ordinal - 1) % 7;  // 0 = Sunday
  int iso_weekday = weekday == 0 ? 7 : weekday;
  int week = (ordinal - iso_weekday + 10) / 7;
  // Week 0 takes the previous year's last week, and a week past this year's count becomes 1. The
  // year printed stays the calendar year passed in: 2021-01-01, a Friday, gives "2021-53".
  if (week < 1) week = iso_weeks_in_year(year - 1);
  else if (week > iso_weeks_in_year(year)) week = 1;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d-%02d", year, week);
  return buf;
}

std::string weekly_note_name_today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The weekly name follows the local date, while the created and modified stamps are UTC.
  localtime_r(&now, &local);
  return weekly_note_name(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// A new note is only the block, with created equal to modified, followed by one empty line.
std::string empty_note_text(const std::string& now) {
  Frontmatter fm;
  fm.created = now;
  fm.modified = now;
  return render_front_matter(fm) + "\n\n";
}

Result<std::string> read_note(const std::string& p) { return platform::read_regular_text_file(p); }

Result<std::string> write_note(const std::string& p, const std::string& content,
                               const std::optional<std::string>& expected) {
  if (has_nul(p)) return fail(kNulInPath);
  const std::string now = utc_now_string();
  SplitNote incoming = split_front_matter(content);
  std::optional<Frontmatter> stored;
  std::optional<std::string> stored_text;
  // A file that exists but cannot be read as text leaves stored_text empty. A caller passing
  // expected then fails as changed outside.
  if (platform::exists(p)) {
    if (auto text = platform::read_regular_text_file(p)) {
      SplitNote old = split_front_matter(*text);
      // The same body is no change, whoever wrote the file since the caller read it.
      if (platform::trim(old.body) == platform::trim(incoming.body)) return std::move(*text);
      // The old block serves only when the incoming text has none. The old text is kept for the
      // expected comparison.
      stored = std::move(old.front_matter);
      stored_text = std::move(*text);
    }
  }
  // A caller that says what it last saw never writes over text it has not seen: another
  // program's change, a file that is gone, or one that cannot be read as text.
  if (expected && stored_text != expected) return fail(kNoteChangedOutside);
  // The incoming block replaces the stored one whole; the two are not merged. created is kept when
  // either block has it, and modified is always now.
  Frontmatter record = incoming.front_matter ? std::move(*incoming.front_matter)
                                             : stored ? std::move(*stored) : Frontmatter{};
  if (!record.created) record.created = now;
  record.modified = now;
  // The incoming text's byte-order mark and CRLF line ends are written back.
  std::string text = note_file_text(record, incoming.body, incoming.layout);
  // Compared again as the new file takes the old one's place, so a write that lands between
  // the read above and the rename is not replaced either.
  auto written = platform::replace_file(
      p, text, {.sweep_folder = true, .only_if_content = expected ? std::optional<std::string_view>(*expected) : std::nullopt});
  // Returns the text actually written, front-matter stamps included, so callers can compare it
  // with what they sent.
  if (written) return text;
  // A replace refused because the file no longer matches expected reports the same error as the
  // check above.
  if (written.error().step == platform::AtomicWriteStep::changed) return fail(kNoteChangedOutside);
  return fail(std::move(written.error().text));
}

Result<std::string> keep_note_copy(const std::string& folder, const std::string& name, const std::string& content) {
  if (has_nul(folder)) return fail(kNulInPath);
  // The name must be a single file name, must not start with '.', and must pass has_md_extension.
  // Only then are the folder and the file created.
  if (!is_file_name(name) || name.front() == '.' || !path::has_md_extension(name)) return fail("Invalid characters in name");
  if (auto made = platform::create_dirs(folder); !made) return fail(made.error());
  std::string p = path::join(folder, name);
  if (auto written = platform::write_file_atomic(p, content, {.sweep_folder = true}); !written) return fail(written.error());
  return p;
}

namespace {

using platform::is_utf8_continuation;

// Counts UTF-16 units by lead bytes: a four-byte sequence (lead 0xF0 or above) is two units, and
// any other sequence is one. "a😀" gives 3.
std::uint64_t utf16_length(std::string_view s) {
  std::uint64_t n = 0;
  for (char c : s) {
    if (!is_utf8_continuation(c)) n += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
  }
  return n;
}

// The byte offset of UTF-16 offset `units` in valid UTF-8; none inside a surrogate pair or
// past the end.
std::optional<std::size_t> byte_offset(std::string_view s, std::uint64_t units) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (is_utf8_continuation(s[i])) continue;
    if (n == units) return i;
    n += static_cast<unsigned char>(s[i]) >= 0xF0 ? 2 : 1;
    if (n > units) return std::nullopt;
  }
  if (n == units) return s.size();
  return std::nullopt;
}

}  // namespace

// Runs two 32-bit multiplicative hashes over the UTF-16 code units and counts the units. The
// result is "units:" followed by 16 hex digits. The empty text gives "0:811c9dc59747b28c".
std::string text_digest(std::string_view text) {
  std::uint32_t a = 0x811c9dc5u;
  std::uint32_t b = 0x9747b28cu;
  std::uint64_t length = 0;
  const auto mix = [&](std::uint32_t u) {
    a = (a ^ u) * 0x01000193u;
    b = (b ^ u) * 0x5bd1e995u;
    b ^= b >> 15;
    ++length;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = platform::utf8_char_at(text, i);
    if (c.len == 0) {
      // Not text: counted byte by byte, so it never matches a text the page holds.
      mix(0xFFFFu);
      ++i;
      continue;
    }
    // A code point above the BMP is mixed as its surrogate pair, so length matches utf16_length
    // and the client's UTF-16 view of the same text.
    if (c.cp >= 0x10000) {
      mix(0xD800u + ((c.cp - 0x10000) >> 10));
      mix(0xDC00u + ((c.cp - 0x10000) & 0x3FF));
    } else {
      mix(c.cp);
    }
    i += c.len;
  }
  char hex[24];
  std::snprintf(hex, sizeof hex, "%08x%08x", a, b);
  return std::to_string(length) + ":" + hex;
}

// Fields are read in order, and the first one missing or of the wrong type returns its error. e
// gets from, to and text only after all of them have passed.
Result<NoteTextEdit> note_text_edit_from_json(const nlohmann::ordered_json& v) {
  namespace pj = platform::json;
  if (auto ok = pj::require_object(v, "struct NoteTextEdit"); !ok) return fail(ok.error());
  NoteTextEdit e;
  auto base = pj::required_string(v, "base");
  if (!base) return fail(base.error());
  e.base = std::move(*base);
  auto from = pj::required_field(v, "from", pj::get_u64);
  if (!from) return fail(from.error());
  auto to = pj::required_field(v, "to", pj::get_u64);
  if (!to) return fail(to.error());
  auto text = pj::required_string(v, "text");
  if (!text) return fail(text.error());
  e.from = *from;
  e.to = *to;
  e.text = std::move(*text);
  return e;
}

void to_json(nlohmann::ordered_json& j, const NoteEditWritten& w) {
  j = nlohmann::ordered_json::object();
  j["from"] = w.from;
  j["to"] = w.to;
  j["text"] = w.text;
  j["digest"] = w.digest;
}

Result<NoteEditWritten> write_note_edit(const std::string& p, const NoteTextEdit& edit) {
  if (has_nul(p)) return fail(kNulInPath);
  // Gone, not text, or not the text the edit was made against: another program's doing.
  auto file = platform::read_regular_text_file(p);
  // The digest must match the whole file as it is now. Otherwise the offsets could point into text
  // the client never saw.
  if (!file || text_digest(*file) != edit.base) return fail(kNoteChangedOutside);
  const auto from = byte_offset(*file, edit.from);
  const auto to = byte_offset(*file, edit.to);
  // Both offsets must fall on character boundaries within the file, and from may not come after
  // to. Equal offsets insert text.
  if (!from || !to || *from > *to) return fail("Invalid edit");
  std::string content = file->substr(0, *from);
  content.append(edit.text).append(std::string_view(*file).substr(*to));
  // Passing the read text as expected makes write_note refuse the write if another program changes
  // the file before the replace.
  auto written = write_note(p, content, *file);
  if (!written) return fail(std::move(written.error()));
  // The stretch where the file differs from `content`, on character boundaries.
  const std::string& text = *written;
  // head is the common prefix of the sent and written texts. It is then moved back while either
  // text has a continuation byte there, so the cut starts a character.
  std::size_t head = 0;
  while (head < content.size() && head < text.size() && content[head] == text[head]) ++head;
  while (head > 0 && ((head < content.size() && is_utf8_continuation(content[head])) ||
                      (head < text.size() && is_utf8_continuation(text[head]))))
    --head;
  // tail is the common suffix, bounded by what is left after head so that the two never overlap.
  std::size_t tail = 0;
  while (tail < content.size() - head && tail < text.size() - head &&
         content[content.size() - 1 - tail] == text[text.size() - 1 - tail])
    ++tail;
  while (tail > 0 && is_utf8_continuation(content[content.size() - tail])) --tail;
  // from and to are UTF-16 offsets into content, the text the client has after its own edit. text
  // is what the file holds there instead. When the write changed only the modified stamp, they
  // cover the stamp's differing characters.
  NoteEditWritten out;
  out.from = utf16_length(std::string_view(content).substr(0, head));
  out.to = out.from + utf16_length(std::string_view(content).substr(head, content.size() - tail - head));
  out.text = text.substr(head, text.size() - tail - head);
  out.digest = text_digest(text);
  return out;
}

// Checks run in this order: NUL, file name, section file, then existence. create_file_exclusive
// still guards the time between the existence check and the create, and its EEXIST, matched by
// error text, gives the same message.
Result<NoteEntry> create_note(const std::string& section_path, const std::string& name) {
  if (has_nul(section_path) || has_nul(name)) return fail(kNulInPath);
  if (!is_file_name(name)) return fail("Invalid characters in name");
  if (is_section_file_name(name)) return fail(kSectionFileName);
  std::string p = path::join(section_path, name + ".md");
  if (platform::exists(p)) return fail("Note already exists");
  const std::string now = utc_now_string();
  if (auto w = platform::create_file_exclusive(p, empty_note_text(now)); !w) {
    if (w.error() == os_error_text(EEXIST)) return fail("Note already exists");
    return fail(w.error());
  }
  // The entry's times come from the same now string that was written into the file, so they agree
  // with its front matter.
  auto t = record_seconds(parse_note_timestamp(now));
  return new_note_entry(name, p, t, t);
}

// A section whose folder name lowercases to "1-weeks" names the note after the ISO week; any other
// section uses "Untitled". On a taken name the loop tries "Untitled", then "Untitled 2", "Untitled
// 3" and so on. It stops on any create error other than EEXIST.
Result<NoteEntry> create_note_smart(const std::string& section_path) {
  if (has_nul(section_path)) return fail(kNulInPath);
  std::string folder = path::file_name(section_path);
  if (folder.empty()) return fail("Invalid path");
  const std::string base = platform::to_lower_full(folder) == "1-weeks" ? weekly_note_name_today() : "Untitled";
  std::string candidate = base;
  std::string p;
  std::string now;
  for (unsigned long n = 2;; ++n) {
    p = path::join(section_path, candidate + ".md");
    if (!platform::exists(p)) {
      now = utc_now_string();
      auto w = platform::create_file_exclusive(p, empty_note_text(now));
      if (w) break;
      // Someone else took the name in between: try the next one.
      if (w.error() != os_error_text(EEXIST)) return fail(w.error());
    }
    candidate = base + " " + std::to_string(n);
  }
  SectionMetadata meta = read_section_metadata(section_path);
  // In a manually sorted section the new file goes to the front of the order.
  if (meta.sort == "manual") {
    meta.order.insert(meta.order.begin(), candidate + ".md");
    (void)write_section_metadata(section_path, meta);  // the note is made; a lost order entry is harmless
  }
  auto t = record_seconds(parse_note_timestamp(now));
  return new_note_entry(candidate, p, t, t);
}

// The note is moved to the trash, not unlinked.
Result<void> delete_note(const std::string& p) {
  if (has_nul(p)) return fail(kNulInPath);
  if (!platform::exists(p)) return fail("Note not found");
  return platform::move_to_trash(p);
}

Result<NoteEntry> rename_note(const std::string& old_path, const std::string& new_name) {
  if (has_nul(old_path) || has_nul(new_name)) return fail(kNulInPath);
  if (!platform::exists(old_path)) return fail("Note not found");
  // Unlike create_note, the new name is also checked against INVALID_NAME_CHARS.
  if (has_invalid_name_chars(new_name) || !is_file_name(new_name)) return fail("Invalid characters in name");
  if (is_section_file_name(new_name)) return fail(kSectionFileName);
  auto folder = path::parent(old_path);
  if (!folder) return fail("Invalid path");
  std::string new_path = path::join(*folder, new_name + ".md");
  constexpr const char* kTaken = "A note with that name already exists";
  if (platform::exists(new_path)) return fail(kTaken);
  // created is read from the old path before the rename. modified is read from the new path
  // afterwards. rename_no_replace returns an errno, with zero for success.
  auto created = created_time(old_path);
  if (int err = rename_no_replace(old_path, new_path)) return fail(err == EEXIST ? kTaken : os_error_text(err));
  return new_note_entry(new_name, new_path, record_seconds(created), record_seconds(modified_time(new_path)));
}

// The file keeps its name and moves into new_section_path. The displayed name is that file name
// with every trailing ".md" stripped.
Result<NoteEntry> move_note(const std::string& p, const std::string& new_section_path) {
  if (has_nul(p) || has_nul(new_section_path)) return fail(kNulInPath);
  if (!platform::exists(p)) return fail("Note not found");
  std::string file = path::file_name(p);
  if (file.empty()) return fail("Invalid filename");
  std::string new_path = path::join(new_section_path, file);
  constexpr const char* kTaken = "A note with that name already exists in the target section";
  if (platform::exists(new_path)) return fail(kTaken);
  auto created = created_time(p);
  if (int err = rename_no_replace(p, new_path)) return fail(err == EEXIST ? kTaken : os_error_text(err));
  NoteEntry e;
  e.name = lossy_utf8(strip_md_suffix(file));
  e.path = lossy_utf8(new_path);
  e.filename = lossy_utf8(file);
  e.created = record_seconds(created);
  e.modified = record_seconds(modified_time(new_path));
  return e;
}

// This call never fails. A NUL in the path, missing times, or a time whose year lies outside
// 0..9999 all leave the matching fields empty.
Result<FileMetadata> get_file_metadata(const std::string& p) {
  FileMetadata m;
  if (has_nul(p)) return m;
  auto t = file_times(p);
  if (!t) return m;
  if (t->created) m.created = format_utc(*t->created);
  if (t->modified) m.modified = format_utc(*t->modified);
  return m;
}

}  // namespace quillery::notes
